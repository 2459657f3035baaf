#pragma once

// ContentDirectory actions of the media server: Browse, Search, the
// capability actions, the feature list and GetSystemUpdateID.

#include <cstdint>

#include "dlna/common/dlna_action.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"
#include "dlna/db/dlnadbwrapper/dlna_db_search.h"

struct DlnaDmsBrowseInParam {
  int32_t iObjectId;
  char* pcBrowseFlag;
  char* pcFilter;
  uint32_t ulStartingIndex;
  uint32_t ulRequestedCount;
  char* pcSortCriteria;
};

struct DlnaDmsSearchInParam {
  int32_t iContainerId;
  char* pcSearchCriteria;
  char* pcFilter;
  uint32_t ulStartingIndex;
  uint32_t ulRequestedCount;
  char* pcSortCriteria;
};

int DlnaDmsCdsBrowse(DlnaActionEvent* event);
int DlnaDmsCdsSearch(DlnaActionEvent* event);
int DlnaDmsCdsGetSearchCapabilities(DlnaActionEvent* event);
int DlnaDmsCdsGetSortCapabilities(DlnaActionEvent* event);
int DlnaDmsCdsGetFeatureList(DlnaActionEvent* event);
int DlnaDmsCdsGetSystemUpdateId(DlnaActionEvent* event);

int DlnaDmsParseBrowseRequest(DlnaActionEvent* event, DlnaDmsBrowseInParam* in, uint32_t* flags);
void DlnaDmsFreeBrowseInParam(DlnaDmsBrowseInParam* in);
int DlnaDmsBrowseMetaData(DlnaActionEvent* event, DlnaDmsBrowseInParam* in, uint32_t flags);
int DlnaDmsBrowseDirectChildren(DlnaActionEvent* event, DlnaDmsBrowseInParam* in, uint32_t flags);
int DlnaDmsDisabledShareBrowse(DlnaActionEvent* event);
// Browse and Search without a running or sharing server: answers (the empty
// result, or 1) and returns true; returns false when the server shares.
bool DlnaDmsCdsAnsweredWithoutSharing(DlnaActionEvent* event, int* rc);
int DlnaValidateMetadataQueryResult(const DlnaDBResult* result);
int DlnaValidateDirectChildsQueryResult(const DlnaDBResult* result);

char* DlnaCreateDmsFeatureList();
int DlnaCheckSupportTunerFromDB(char* buffer);
int DlnaCheckSupportEpgFromDB(char* buffer);

int DlnaDmsParseSearchRequest(DlnaActionEvent* event, DlnaDmsSearchInParam* in, uint32_t* flags);
void DlnaDmsFreeSearchInParam(DlnaDmsSearchInParam* in);
int DlnaDmsParseSortCriteria(const char* sortCriteria, DlnaDmsSortInfo* sort);
int DlnaDmsCreateSearchMetadata(DlnaActionEvent* event, DlnaDmsSearchInParam* in, const int32_t* ids,
                                uint32_t count, uint32_t flags, uint32_t totalMatches);

// Criteria translation. The condition holds bound values only: no text of the
// criteria ever becomes SQL. 0, or 1 for criteria that cannot be translated.
constexpr int DLNA_SEARCH_MAX_TOKENS = 256;
struct DlnaSearchTokens {
  char* apcToken[DLNA_SEARCH_MAX_TOKENS];
  int iCount;
};
int str_token(const char* criteria, DlnaSearchTokens* tokens);
void DlnaFreeSearchTokens(DlnaSearchTokens* tokens);
int formatSearchCriteriaInWhere(DlnaSearchTokens* tokens, DlnaDBSearchCondition* condition);
int DlnaDmsParseSearchCriteria(const char* criteria, DlnaDBSearchCondition* condition);
