/*
 * Declarations only, in three groups: the fixed default container tree, the containers built under
 * it, and the media items placed in them. The photo container and photo item functions alone also
 * take the rule number, so one function can tell which of its rules it is run for. Every other
 * rule shares the same parentId-plus-input signature as the root rule.
 */
#pragma once

// The insert rules that DlnaDBAddRecords runs. Each takes the parent object id
// and the rule's input; results are 0, 1 or 2001.

#include <cstdint>

#include "dlna/db/dlnadbwrapper/dlna_db.h"

// Default container tree (rules 0-8): fixed ids, no input.
DlnaRetCode DlnaDBAddRecordsToDefRootContainer(uint32_t parentId, DlnaDBInput* input);
// Each of these shares the root rule's signature, and the input it receives is the same
// DlnaDBInput type as for the content rules below.
DlnaRetCode DlnaDBAddRecordsToDefFileSysContainer(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToDefPhotoContainer(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToDefAudioContainer(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToDefVideoContainer(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToDefChannelGroup(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToDefEPGRootContainer(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToDefDownloadContainer(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToDefPVRContainer(uint32_t parentId, DlnaDBInput* input);

// Containers (rules 103-108).
DlnaRetCode DlnaDBAddRecordsToPhotoContainer(int32_t rule, uint32_t parentId, DlnaDBInput* input);
// Of the container rules, only the photo one above receives the rule number; these answer the same
// way for every rule they are run for.
DlnaRetCode DlnaDBAddRecordsToMusicContainer(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToVideoContainer(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddContainerRecordsToFolder(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddContainerRecordToPhotoAlbum(uint32_t parentId, DlnaDBInput* input);

// Media items (rules 110-112).
DlnaRetCode DlnaDBAddRecordsToPhotoItem(int32_t rule, uint32_t parentId, DlnaDBInput* input);
// Like the music and video containers, the music and video items take no rule number, unlike the
// photo item above.
DlnaRetCode DlnaDBAddRecordsToMusicItem(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToVideoItem(uint32_t parentId, DlnaDBInput* input);
