#pragma once

// Private: conversion between Value and libplist nodes. Not for use outside
// platform/foundation, so that libplist stays out of public headers.

#include <plist/plist.h>

#include <memory>

#include "platform/foundation/Value.h"

namespace platform {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

namespace detail {
Value toValue(plist_t node);
plist_t toNode(const Value& v);  // caller owns
}  // namespace detail

}  // namespace platform
