// The media server's SearchCriteria and SortCriteria translators. The input is
// a criteria text, a newline, then a sort text. A translated condition must
// carry exactly one bound value per placeholder: criteria text never becomes
// SQL of its own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dlna/dms/dlnadmscds/dlna_dms_cds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string criteria = input.substr(0, nl);
  const std::string sort = nl == std::string::npos ? std::string() : input.substr(nl + 1);

  DlnaDBSearchCondition condition;
  if (DlnaDmsParseSearchCriteria(criteria.c_str(), &condition) == 0) {
    std::size_t placeholders = 0;
    for (char c : condition.Sql()) placeholders += c == '?';
    if (placeholders != condition.Values().size()) std::abort();
  }
  DlnaDmsSortInfo info{};
  DlnaDmsParseSortCriteria(sort.c_str(), &info);
  return 0;
}
