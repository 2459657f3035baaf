// The Search action: criteria tokens, one translator per property into a
// condition with bound values, the sort key, and the answer.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dlna/common/dlna_strbuff.h"
#include "dlna/dms/dlnadmscds/dlna_dms_cds.h"
#include "dlna/dms/dlnadmscds/dlna_dms_didl.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "upnp/api/upnp_log.h"

// Held around each Search's container check, count, page and document, so Search requests run one
// at a time; being recursive, a thread already holding it may take it again.
std::recursive_mutex gSearchActionMutex;

namespace {
using SearchLock = std::lock_guard<std::recursive_mutex>;
using Col = DlnaSearchColumn;
using Op = DlnaSearchOp;

// Values copied into one clause stay below the clause buffer of 256 bytes.
constexpr size_t kValueMax = 255;

// Stores the UPnP error code and text on the event and returns 1, the failure value the callers
// pass on.
int SearchFail(DlnaActionEvent* event, int code, const char* text) {
  event->iErrCode = code;
  event->pcErrStr = text;
  return 1;
}

// Each separator byte becomes a token of its own, whatever follows it.
bool IsSeparator(unsigned char c) {
  return c == '(' || c == ')' || c == '=' || c == '[' || c == ']' || c == ',' || c == '"';
}

// Identifier bytes: printable ASCII that is no separator, and the bytes of
// UTF-8 sequences, so that keywords in any script stay one token.
bool IsIdentifier(unsigned char c) { return (c > 0x20 && c < 0x7F && !IsSeparator(c)) || c >= 0x80; }

// A translator's view of the token list: positions are relative to i. The loop in
// formatSearchCriteriaInWhere steps one past i after each translator returns, so a translator must
// leave i on the last token it consumed.
struct Cursor {
  DlnaSearchTokens* t;
  int i;  // the token the translator stands on; left on the last one it used
  // The token k places ahead, or NULL beyond the last.
  const char* At(int k) const { return i + k < t->iCount ? t->apcToken[i + k] : nullptr; }
  bool Is(int k, const char* text) const {
    const char* s = At(k);
    return s != nullptr && std::strcmp(s, text) == 0;
  }
  // Tokens after the current one; 0 when standing on the last.
  int Left() const { return t->iCount - 1 - i; }
};

// Plain decimal digits only, at most max of them: 18 digits always fit strtoll's int64, and 9 stay
// below 2^31.
bool Digits(const char* s, size_t max = 18) {
  if (s == nullptr || *s == '\0' || std::strlen(s) > max) return false;
  for (const char* p = s; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

bool ShortValue(const char* s) { return s != nullptr && std::strlen(s) <= kValueMax; }

// "=", quote, value, quote after the property; the value's index is i + 2.
bool QuotedValue(const Cursor& c) { return c.Is(1, "=") && c.Is(2, "\"") && c.At(3) != nullptr && c.Is(4, "\""); }

// Accepts 'upnp:class = "X"' or 'upnp:class derivedfrom "X"' only for an X in kDerived.
// derivedfrom becomes a LIKE prefix, so "object.item" gives "object.item%"; "=" is an exact match
// and refuses "object.item" itself.
int upnpClassProc(Cursor& c, DlnaDBSearchCondition* cond) {
  static const char* const kDerived[] = {"object.item.audioItem",
                                         "object.item.imageItem",
                                         "object.item.videoItem",
                                         "object.item.videoItem.movie",
                                         "object.item.epgItem",
                                         "object.item.videoItem.videoBroadcast",
                                         "object.item.pvr",
                                         "object.item.download",
                                         "object.container",
                                         "object.item",
                                         "object"};
  bool derived = c.Is(1, "derivedfrom");
  if (!derived && !c.Is(1, "=")) return 1;
  if (!c.Is(2, "\"") || c.At(3) == nullptr || !c.Is(4, "\"")) return 1;
  const char* cls = c.At(3);
  bool allowed = false;
  for (const char* k : kDerived)
    if (std::strcmp(cls, k) == 0 && (derived || std::strcmp(k, "object.item") != 0)) allowed = true;
  if (!allowed) return 1;
  if (derived)
    cond->Compare(Col::Class, Op::Like, std::string(cls) + "%");
  else
    cond->Compare(Col::Class, Op::Eq, std::string(cls));
  // Leaves i on the closing quote, four tokens after the property.
  c.i += 4;
  return 0;
}

// '@refID exists true' matches reference ids other than -1, and 'false' matches those equal to -1.
int upnpRefIdProc(Cursor& c, DlnaDBSearchCondition* cond) {
  if (!c.Is(1, "exists")) return 1;
  if (c.Is(2, "true"))
    cond->Compare(Col::ReferenceID, Op::Ne, int64_t{-1});
  else if (c.Is(2, "false"))
    cond->Compare(Col::ReferenceID, Op::Eq, int64_t{-1});
  else
    return 1;
  c.i += 2;
  return 0;
}

// Only "Playing" (1) and "Next" (2) are known states; anything else fails.
int upnpPlayStateProc(Cursor& c, DlnaDBSearchCondition* cond) {
  if (!QuotedValue(c)) return 1;
  int64_t v;
  if (c.Is(3, "Playing")) v = 1;
  else if (c.Is(3, "Next")) v = 2;
  else return 1;
  cond->Compare(Col::ResPlayState, Op::Eq, v);
  c.i += 4;
  return 0;
}

// The table routes only "(", ")", "and" and "or" here, so the final branch means "or". Nothing
// beyond the token itself is consumed, so i stays put.
int upnpOperatorProc(Cursor& c, DlnaDBSearchCondition* cond) {
  const char* t = c.At(0);
  if (std::strcmp(t, "(") == 0) cond->Open();
  else if (std::strcmp(t, ")") == 0) cond->Close();
  else if (std::strcmp(t, "and") == 0) cond->And();
  else cond->Or();
  return 0;
}

// "[", a, ",", b, "]" after the property.
bool Range(const Cursor& c) { return c.Is(1, "[") && c.At(2) && c.Is(3, ",") && c.At(4) && c.Is(5, "]"); }

// 'upnp:objectUpdateID: [a, b]' becomes update id >= a and <= b; an inverted range such as [9, 3]
// is refused. i ends on "]".
int upnpObjectUpdateIdProc(Cursor& c, DlnaDBSearchCondition* cond) {
  if (!Range(c) || !Digits(c.At(2)) || !Digits(c.At(4))) return 1;
  long long a = std::strtoll(c.At(2), nullptr, 10), b = std::strtoll(c.At(4), nullptr, 10);
  if (b < a) return 1;
  cond->Compare(Col::ObjectUpdateId, Op::Ge, int64_t{a}).And().Compare(Col::ObjectUpdateId, Op::Le, int64_t{b});
  c.i += 5;
  return 0;
}

// Channel numbers take at most 9 digits.
int upnpChannelNr(Cursor& c, DlnaDBSearchCondition* cond) {
  if (!QuotedValue(c) || !Digits(c.At(3), 9)) return 1;
  cond->Compare(Col::ChannelNr, Op::Eq, int64_t{std::strtoll(c.At(3), nullptr, 10)});
  c.i += 4;
  return 0;
}

// The bounds are compared as strings and are not parsed.
int upnpScheduledStartTimeProc(Cursor& c, DlnaDBSearchCondition* cond) {
  if (!Range(c) || !ShortValue(c.At(2)) || !ShortValue(c.At(4))) return 1;
  cond->Compare(Col::ScheduledStartTime, Op::Ge, std::string(c.At(2)))
      .And()
      .Compare(Col::ScheduledStartTime, Op::Le, std::string(c.At(4)));
  c.i += 5;
  return 0;
}

// Joins the tokens from index 'from' up to (not including) 'to'; only digits
// and commas are accepted.
bool NumberList(const Cursor& c, int from, int to, std::vector<DlnaSearchValue>* out) {
  std::string joined;
  // Joining lets a list tokenized as "1" "," "2" be split again at the commas. An empty item, as
  // in "1,,2" or a trailing comma, fails Digits and rejects the whole list.
  for (int k = from; k < to; ++k) joined += c.t->apcToken[k];
  if (joined.empty() || joined.size() > kValueMax) return false;
  size_t start = 0;
  while (true) {
    size_t comma = joined.find(',', start);
    std::string n = joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!Digits(n.c_str(), 9)) return false;
    out->emplace_back(int64_t{std::strtoll(n.c_str(), nullptr, 10)});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// Three optional parts, each taken only when enough tokens remain: '= "kw"', then 'and MatchType =
// "n"', then 'and ClassId in ( ... )' running to the very last token. With fewer than four tokens
// after the property, keyword stays empty and the pattern "%" matches every title.
int upnpKeyWordsProc(Cursor& c, DlnaDBSearchCondition* cond) {
  std::string keyword;
  if (c.Left() >= 4) {
    if (!QuotedValue(c) || !ShortValue(c.At(3))) return 1;
    keyword = c.At(3);
    c.i += 4;
  }
  long matchType = 0;
  if (c.Left() >= 6 && c.Is(1, "and") && c.Is(2, "MatchType")) {
    if (!c.Is(3, "=") || !c.Is(4, "\"") || !c.Is(6, "\"") || !Digits(c.At(5), 9)) return 1;
    matchType = std::strtol(c.At(5), nullptr, 10);
    c.i += 6;
  }
  std::vector<DlnaSearchValue> classes;
  bool withClasses = false;
  const int last = c.t->iCount - 1;
  if (c.Left() >= 6 && c.Is(1, "and") && c.Is(2, "ClassId")) {
    if (!c.Is(3, "in") || !c.Is(4, "(") || std::strcmp(c.t->apcToken[last], ")") != 0) return 1;
    if (!NumberList(c, c.i + 5, last, &classes)) return 1;
    withClasses = true;
    // The class list takes everything up to the end, so nothing may follow it.
    c.i = last;
  }
  // The keyword matches literally: its own '%' and '_' are no wildcards.
  std::string literal;
  for (char ch : keyword) {
    if (ch == '%' || ch == '_' || ch == '\\') literal += '\\';
    literal += ch;
  }
  // MatchType 1 matches titles that start with the keyword and a dot, or an equality through
  // CompareUpper; keyword "a_b" gives the pattern "a\_b.%". Any other MatchType gives a plain
  // prefix match.
  if (matchType == 1) {
    cond->LikeEscaped(Col::Title, literal + ".%").Or().CompareUpper(Col::Title, Op::Eq, keyword);
    if (withClasses) cond->And().In(Col::MediaType, classes);
  } else if (withClasses) {
    cond->LikeEscaped(Col::Title, literal + "%").And().In(Col::MediaType, classes);
  } else {
    cond->LikeEscaped(Col::Title, literal + "%", false);
  }
  return 0;
}

// Parses 'upnp:ScheduleStatus in ( n, ... )' with an optional 'and RecordType in ( s, ... )'. The
// first ")" found closes the status list; a missing one fails.
int upnpScheduleStatussProc(Cursor& c, DlnaDBSearchCondition* cond) {
  if (c.Left() < 5 || !c.Is(1, "in") || !c.Is(2, "(")) return 1;
  int close = c.i + 3;
  while (close < c.t->iCount && std::strcmp(c.t->apcToken[close], ")") != 0) ++close;
  if (close >= c.t->iCount) return 1;
  std::vector<DlnaSearchValue> states;
  if (!NumberList(c, c.i + 3, close, &states)) return 1;
  c.i = close;
  cond->In(Col::State, states);
  if (c.Left() >= 6 && c.Is(1, "and") && c.Is(2, "RecordType")) {
    if (!c.Is(3, "in") || !c.Is(4, "(")) return 1;
    int end = c.i + 5;
    std::vector<DlnaSearchValue> types;
    // Comma tokens between record types are skipped, and each type is kept as a string; an empty
    // list fails.
    for (; end < c.t->iCount && std::strcmp(c.t->apcToken[end], ")") != 0; ++end) {
      const char* t = c.t->apcToken[end];
      if (std::strcmp(t, ",") == 0) continue;
      if (!ShortValue(t)) return 1;
      types.emplace_back(std::string(t));
    }
    if (end >= c.t->iCount || types.empty()) return 1;
    cond->And().In(Col::RecordType, types);
    c.i = end;
  }
  return 0;
}

int upnpScheduleTimeProc(Cursor& c, DlnaDBSearchCondition* cond) {
  // With fewer than six tokens left, the property is accepted and adds nothing. Otherwise 'between
  // [a, b]' bounds the start time from below and the end time from above.
  if (c.Left() < 6) return 0;
  if (!c.Is(1, "between") || !c.Is(2, "[") || !c.At(3) || !c.Is(4, ",") || !c.At(5) || !c.Is(6, "]")) return 1;
  if (!ShortValue(c.At(3)) || !ShortValue(c.At(5))) return 1;
  cond->Compare(Col::ScheduledStartTime, Op::Ge, std::string(c.At(3)))
      .And()
      .Compare(Col::ScheduledEndTime, Op::Le, std::string(c.At(5)));
  c.i += 6;
  return 0;
}

// Same pattern: with too few tokens the bare property is accepted with no condition; otherwise '=
// "v"' becomes an equality on the column.
int TextEquals(Cursor& c, DlnaDBSearchCondition* cond, Col column) {
  if (c.Left() < 4) return 0;
  if (!QuotedValue(c) || !ShortValue(c.At(3))) return 1;
  cond->Compare(column, Op::Eq, std::string(c.At(3)));
  c.i += 4;
  return 0;
}

int upnpParentScheduleIdProc(Cursor& c, DlnaDBSearchCondition* cond) { return TextEquals(c, cond, Col::ParentScheduleId); }
int upnpScheduledIdProc(Cursor& c, DlnaDBSearchCondition* cond) {
  for (int k = 0; k < c.t->iCount; ++k) UpnpLogError("token[%d] = %s", k, c.t->apcToken[k]);
  return TextEquals(c, cond, Col::ScheduleId);
}
int upnpContentIdProc(Cursor& c, DlnaDBSearchCondition* cond) { return TextEquals(c, cond, Col::ContentId); }

using Translator = int (*)(Cursor&, DlnaDBSearchCondition*);
struct TranslatorRow {
  const char* token;
  Translator fn;
};
// Looked up by exact, case-sensitive token text, and a token matching no row fails the whole
// criteria. Keys such as "upnp:objectUpdateID:" end in a colon because ':' is an identifier byte
// and stays part of the token.
const TranslatorRow kTranslators[] = {
    {"upnp:class", upnpClassProc},
    {"@refID", upnpRefIdProc},
    {"playstate", upnpPlayStateProc},
    {"(", upnpOperatorProc},
    {")", upnpOperatorProc},
    {"and", upnpOperatorProc},
    {"or", upnpOperatorProc},
    {"upnp:objectUpdateID:", upnpObjectUpdateIdProc},
    {"upnp:channelNr", upnpChannelNr},
    {"upnp:scheduledStartTime:", upnpScheduledStartTimeProc},
    {"upnp:Keywords", upnpKeyWordsProc},
    {"upnp:ScheduleStatus", upnpScheduleStatussProc},
    {"upnp:ScheduleTime", upnpScheduleTimeProc},
    {"upnp:ParentScheduleId", upnpParentScheduleIdProc},
    {"upnp:ScheduleId", upnpScheduledIdProc},
    {"upnp:ContentId", upnpContentIdProc},
};

void FreeIds(int32_t* ids) { std::free(ids); }
}  // namespace

// Frees each token and resets the count, so a second call frees nothing.
void DlnaFreeSearchTokens(DlnaSearchTokens* tokens) {
  for (int k = 0; k < tokens->iCount; ++k) std::free(tokens->apcToken[k]);
  tokens->iCount = 0;
}

// Spaces and tabs separate tokens, each separator byte is one token, and a run of identifier bytes
// is one: 'upnp:class = "object.item"' gives upnp:class, =, ", object.item, ". A quoted value with
// a space splits into two tokens. A control byte, too many tokens or a failed allocation returns 1
// with nothing left allocated.
int str_token(const char* criteria, DlnaSearchTokens* tokens) {
  tokens->iCount = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(criteria);
  while (*p != '\0') {
    size_t len;
    if (*p == ' ' || *p == '\t') {
      ++p;
      continue;
    }
    if (IsSeparator(*p)) {
      len = 1;
    } else if (IsIdentifier(*p)) {
      len = 0;
      while (p[len] != '\0' && IsIdentifier(p[len])) ++len;
    } else {
      // Control bytes form no token; refusing them keeps criteria printable.
      DlnaFreeSearchTokens(tokens);
      return 1;
    }
    // At most DLNA_SEARCH_MAX_TOKENS tokens fit in apcToken.
    if (tokens->iCount >= DLNA_SEARCH_MAX_TOKENS) {
      DlnaFreeSearchTokens(tokens);
      return 1;
    }
    char* t = static_cast<char*>(std::malloc(len + 1));
    if (t == nullptr) {
      DlnaFreeSearchTokens(tokens);
      return 1;
    }
    std::memcpy(t, p, len);
    t[len] = '\0';
    tokens->apcToken[tokens->iCount++] = t;
    p += len;
  }
  return 0;
}

// Dispatches the translator named by the current token; the first unknown token or failing
// translator stops the walk with 1.
int formatSearchCriteriaInWhere(DlnaSearchTokens* tokens, DlnaDBSearchCondition* condition) {
  Cursor c{tokens, 0};
  for (; c.i < tokens->iCount; ++c.i) {
    Translator fn = nullptr;
    for (const auto& row : kTranslators)
      if (std::strcmp(row.token, tokens->apcToken[c.i]) == 0) fn = row.fn;
    if (fn == nullptr) {
      UpnpLogTrace("formatSearchCriteriaInWhere fail");
      return 1;
    }
    if (fn(c, condition) != 0) {
      if (fn == upnpKeyWordsProc) UpnpLogError("upnpKeyWordsProc fail");
      if (fn == upnpScheduleStatussProc) UpnpLogError("upnpScheduleStatussProc fail");
      return 1;
    }
  }
  return 0;
}

// Criteria that tokenize and translate but build no condition, such as a lone "upnp:ScheduleTime",
// are refused as well.
int DlnaDmsParseSearchCriteria(const char* criteria, DlnaDBSearchCondition* condition) {
  if (criteria == nullptr) return 1;
  DlnaSearchTokens tokens;
  if (str_token(criteria, &tokens) != 0) return 1;
  int rc = formatSearchCriteriaInWhere(&tokens, condition);
  DlnaFreeSearchTokens(&tokens);
  if (rc == 0 && condition->Empty()) rc = 1;
  return rc;
}

// Missing or empty criteria sort by date with bAscending 0, as do "dc:date" and "-dc:date". "+"
// sets bAscending. Only dc:date, upnp:channelNr and dc:title are known, and anything else returns
// 1.
int DlnaDmsParseSortCriteria(const char* sortCriteria, DlnaDmsSortInfo* sort) {
  *sort = DlnaDmsSortInfo{0, 0, 0, 0};
  const char* s = sortCriteria ? sortCriteria : "";
  if (*s == '\0') sort->bSortByDate = 1;
  else if (std::strcmp(s, "+dc:date") == 0) sort->bSortByDate = sort->bAscending = 1;
  else if (std::strcmp(s, "dc:date") == 0 || std::strcmp(s, "-dc:date") == 0) sort->bSortByDate = 1;
  else if (std::strcmp(s, "+upnp:channelNr") == 0) sort->bSortByChannelNr = sort->bAscending = 1;
  else if (std::strcmp(s, "upnp:channelNr") == 0 || std::strcmp(s, "-upnp:channelNr") == 0) sort->bSortByChannelNr = 1;
  else if (std::strcmp(s, "+dc:title") == 0) sort->bSortByTitle = sort->bAscending = 1;
  else if (std::strcmp(s, "dc:title") == 0 || std::strcmp(s, "-dc:title") == 0) sort->bSortByTitle = 1;
  else return 1;
  return 0;
}

// Nulls the pointers after freeing, so a repeated call frees nothing twice.
void DlnaDmsFreeSearchInParam(DlnaDmsSearchInParam* in) {
  std::free(in->pcSortCriteria);
  std::free(in->pcSearchCriteria);
  std::free(in->pcFilter);
  in->pcSortCriteria = in->pcSearchCriteria = in->pcFilter = nullptr;
}

int DlnaDmsParseSearchRequest(DlnaActionEvent* event, DlnaDmsSearchInParam* in, uint32_t* flags) {
  // Cleared first, so the free on failure only meets null or fetched strings.
  std::memset(in, 0, sizeof *in);
  SoapActionRequest* req = event->pstActionRequest;
  in->ulStartingIndex = DlnaGetUInt(req, "StartingIndex");
  in->ulRequestedCount = DlnaGetUInt(req, "RequestedCount");
  int idMissing = DlnaGetIntValue(req, "ContainerID", &in->iContainerId);
  in->pcSortCriteria = DlnaGetStr(req, "SortCriteria");
  in->pcSearchCriteria = DlnaGetStr(req, "SearchCriteria");
  in->pcFilter = DlnaGetStr(req, "Filter");
  // A StartingIndex or RequestedCount of 0xFFFFFFFF, an empty or missing SearchCriteria, or a
  // ContainerID that could not be read answers 402 after the strings are freed.
  if (in->ulStartingIndex == 0xFFFFFFFFu || in->ulRequestedCount == 0xFFFFFFFFu || in->pcSearchCriteria == nullptr ||
      in->pcSearchCriteria[0] == '\0' || idMissing != 0) {
    DlnaDmsFreeSearchInParam(in);
    UpnpLogError(
        "One or More Mandatory Parameters (StartingIndex, RequestedCount, ContainerID) are missing in the Search "
        "request");
    return SearchFail(event, 402, "Invalid Args");
  }
  // The flags are set only when a Filter is present.
  if (in->pcFilter != nullptr) DlnaDmsSetFilterSupport(in->pcFilter, flags);
  return 0;
}

// Loads the record of every id, then writes the Result document and the three counts. Any missing
// or invalid record aborts the whole answer with 701 or 720.
int DlnaDmsCreateSearchMetadata(DlnaActionEvent* event, DlnaDmsSearchInParam*, const int32_t* ids, uint32_t count,
                                uint32_t flags, uint32_t totalMatches) {
  std::vector<DlnaDBResult*> objects;
  // Frees every stored result on any return, the failing one pushed last included.
  struct Release {
    std::vector<DlnaDBResult*>& v;
    ~Release() {
      for (DlnaDBResult* r : v) {
        if (r == nullptr) continue;
        DlnaDBFreeResult(r);
        std::free(r);
      }
    }
  } release{objects};
  uint32_t updateId = 0;
  // The SystemUpdateID under the lock, then the page's records in one read
  // session; the document is written from the copies after it.
  {
    SearchLock lock(gMetaDataMutex);
    if (pgstDlnaDmsHdl == nullptr || pgstDlnaDmsHdl->ulDmsState != 1) {
      UpnpLogError("DMS is not init.");
      return 1;
    }
    updateId = pgstDlnaDmsHdl->ulSystemUpdateId;
  }
  {
    DlnaDBReadSession read;
    objects.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
      DlnaDBResult* obj = nullptr;
      int code = 0;
      if (DlnaDBGetMetadata(ids[k], &obj) != 0) code = 701;
      else if (DlnaValidateMetadataQueryResult(obj) != 0) code = 720;
      // The result is stored before the error return, so Release frees it as well.
      objects.push_back(obj);
      if (code == 701) return SearchFail(event, 701, "No such object");
      if (code == 720) return SearchFail(event, 720, "Cannot process the request");
    }
  }
  DlnaStrBuff* buff = DlnaAllocStrBuff();
  if (buff == nullptr) return SearchFail(event, 500, "Internal Server Error");
  DlnaDmsDidlOpen(buff);
  for (DlnaDBResult* obj : objects) DlnaFillObjectBrowseMetadata(buff, obj, flags);
  DlnaDmsDidlClose(buff);
  char n[16], t[16], u[16];
  // NumberReturned counts the records written, which for a page may be fewer than TotalMatches.
  std::snprintf(n, sizeof n, "%d", static_cast<int>(objects.size()));
  std::snprintf(t, sizeof t, "%d", static_cast<int>(totalMatches));
  std::snprintf(u, sizeof u, "%u", updateId);
  int rc = 0;
  if (DlnaAddParamToActionResponse(event, "Result", DlnaStrBuffGetBuff(buff)) != 0 ||
      DlnaAddParamToActionResponse(event, "NumberReturned", n) != 0 ||
      DlnaAddParamToActionResponse(event, "TotalMatches", t) != 0 ||
      DlnaAddParamToActionResponse(event, "UpdateID", u) != 0)
    rc = SearchFail(event, 500, "Internal Server Error");
  DlnaFreeStrBuff(buff);
  return rc;
}

// Steps in order: the sharing gate, the request, the criteria and the sort, then under
// gSearchActionMutex the container check, total count, page and answer. Every failure after
// parsing frees the request strings.
int DlnaDmsCdsSearch(DlnaActionEvent* event) {
  int gateRc = 0;
  if (DlnaDmsCdsAnsweredWithoutSharing(event, &gateRc)) return gateRc;
  DlnaDmsSearchInParam in;
  uint32_t flags = 0;
  if (DlnaDmsParseSearchRequest(event, &in, &flags) != 0) return 1;
  DlnaDBSearchCondition condition;
  if (DlnaDmsParseSearchCriteria(in.pcSearchCriteria, &condition) != 0) {
    DlnaDmsFreeSearchInParam(&in);
    UpnpLogWarning("Searh Criteria is Invalid or Not Supported as of NOW");
    return SearchFail(event, 708, "Unsupported or invalid search criteria");
  }
  DlnaDmsSortInfo sort;
  if (DlnaDmsParseSortCriteria(in.pcSortCriteria, &sort) != 0) {
    DlnaDmsFreeSearchInParam(&in);
    UpnpLogError("Sort Criteria is Invalid orNot Supported as of NOW");
    return SearchFail(event, 709, "Unsupported or invalid sort criteria");
  }
  int rc = 0;
  int32_t* ids = nullptr;
  uint32_t count = 0;
  {
    SearchLock search(gSearchActionMutex);
    uint32_t total = 0;
    bool found = false;
    {
      // The check, the count and the page see one state of the database.
      DlnaDBReadSession read;
      if (DlnaDmsCheckForObjectExist(in.iContainerId) != 0) {
        UpnpLogError("Container ID %d, is NOt Present in CDS DB", in.iContainerId);
        rc = SearchFail(event, 710, "No such container");
      } else if (DlnaDmsDBSearchTotalMatch(&condition, &total) != 0) {
        UpnpLogError("Total matches query Failure");
        rc = SearchFail(event, 720, "Cannot process the request");
      } else {
        found = true;
        if (total > 0) {
          // A RequestedCount of 0 asks for all matches.
          uint32_t requested = in.ulRequestedCount == 0 ? total : in.ulRequestedCount;
          if (DlnaDmsDBSearchNSortData(&ids, &count, &sort, &condition, in.ulStartingIndex, requested) != 0) {
            UpnpLogError("Sort data is failed");
            rc = SearchFail(event, 720, "Cannot process the request");
          }
        }
      }
    }
    // With a total of 0 no page is read, so ids stays null and count 0, and the answer holds an
    // empty document with TotalMatches 0.
    if (found && rc == 0) rc = DlnaDmsCreateSearchMetadata(event, &in, ids, count, flags, total);
  }
  DlnaDmsFreeSearchInParam(&in);
  // The ids of the page are freed with free; they are null when no page was read.
  FreeIds(ids);
  return rc;
}
