#pragma once

// The file format: table names in table-index order and their statements.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum DlnaDBTableType : int32_t {
  DLNA_OBJECT_TABLE = 0,
  DLNA_OBJECT_BASE_PROPERTIES_TABLE,
  DLNA_ITEMS_ALL_TABLE,
  DLNA_CONTAINER_ALL_TABLE,
  DLNA_VIDEO_ITEM_TABLE,
  DLNA_REREZODUZ_VIDEO_ITEM_TABLE,
  DLNA_IMAGE_ITEM_TABLE,
  DLNA_REREZODUZ_IMAGE_ITEM_TABLE,
  DLNA_AUDIO_ITEM_TABLE,
  DLNA_REREZODUZ_AUDIO_ITEM_TABLE,
  DLNA_GENRE_CONTAINER_TABLE,
  DLNA_PERSON_CONTAINER_TABLE,
  DLNA_ALBUM_CONTAINER_TABLE,
  DLNA_MUSIC_ALBUM_CONTAINER_TABLE,
  DLNA_REREZODUZ_ID_RELATION_TABLE,
  DLNA_SEARCH_IMAGE_VIDEO_TABLE,
  DLNA_SEARCH_AUDIO_TABLE,
  DLNA_VIDEO_BROADCAST_ITEM_TABLE,
  DLNA_MOVIE_ITEM_TABLE,
  DLNA_EPG_ITEM_TABLE,
  DLNA_CHANNEL_GROUP_TABLE,
  DLNA_EPG_CONTAINER_TABLE,
  DLNA_DOWNLOAD_ITEM_TABLE,
  DLNA_PVR_ITEM_TABLE,
  DLNA_MEDIA_EXTEND_INFO_TABLE,
  DLNA_SEARCH_ITEMS_OBJECT_VIEW,
  DLNA_DB_TABLE_COUNT,
};

struct DlnaDBName {
  DlnaDBTableType enTableType;
  const char* pucName;
};

// The table-name table: row i names table index i.
extern const DlnaDBName g_DLNADBNames[DLNA_DB_TABLE_COUNT];

// The statement that creates table index i (the view for the last index).
const char* DlnaDBCreateStatement(int index);
// Index statements that go with table index i (NULL-terminated list).
const char* const* DlnaDBIndexStatements(int index);

// The search view as one query: a WITH clause naming each of its branches
// k0..kN-1 with the view's columns, and N. Searches read the branches one by
// one, so that their conditions reach each table's own keys.
const std::string& DlnaDBSearchViewBranches(int* count);

// The class test of each branch of the search view, in branch order: true for
// "b.Class LIKE 'text'", false for "b.Class = 'text'".
const std::vector<std::pair<bool, std::string>>& DlnaDBSearchViewBranchClasses();
