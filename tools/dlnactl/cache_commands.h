#pragma once

// The controller's media cache in dlnactl: the options that turn it on
// (--cache DIR, --cache-max K), its change event line, and the commands that
// read the cache's database file as a host does (cache, cache-search).

#include <string>

#include "DlnaHost.h"

namespace dlnactl {

// Takes --cache and --cache-max; false for any other flag.
bool CacheOption(const std::string& flag, const std::string& value);

// Before each start: hands the stack the cache's init parameters and
// installs the media-change callback with its event line. Nothing without
// --cache.
void PrepareCache(EventSink sink);

// Runs a cache command and writes its answer line; false when the command is
// not one of the cache's.
bool RunCacheCommand(const std::string& cmd, const std::string& args, std::string* reply);

}  // namespace dlnactl
