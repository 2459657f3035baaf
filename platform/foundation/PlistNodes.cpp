/*
 * Converts between libplist nodes and the program's Value tree in both directions, recursing
 * through arrays and dictionaries. toValue copies every string and data buffer out of libplist and
 * frees the original. toNode builds new nodes that the caller owns. A UID travels as the one-entry
 * dictionary {"CF$UID": n}, which is how keyed archives get real UIDs into binary property lists.
 */
#include "platform/foundation/PlistNodes.h"

#include <cstdlib>

namespace platform::detail {

Value toValue(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      // A null string from libplist reads as an empty string.
      Value v(std::string(s ? s : ""));
      std::free(s);
      return v;
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t len = 0;
      plist_get_data_val(node, &d, &len);
      // The bytes are copied before libplist's buffer is freed.
      Data bytes(d, d + len);
      std::free(d);
      return Value(std::move(bytes));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Dates arrive as whole seconds and microseconds since the reference date, so sec 10 and
      // usec 500000 give 10.5.
      return Value(Date::fromReference(sec + usec / 1e6));
    }
    case PLIST_UID: {
      // Keyed archives read UIDs through their own path; elsewhere a UID is
      // taken as its number under the key "CF$UID", as its XML form shows.
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return Value(Dictionary{{"CF$UID", Value(static_cast<std::int64_t>(u))}});
    }
    case PLIST_ARRAY: {
      Array a;
      uint32_t n = plist_array_get_size(node);
      a.reserve(n);
      for (uint32_t i = 0; i < n; ++i) a.push_back(toValue(plist_array_get_item(node, i)));
      return Value(std::move(a));
    }
    case PLIST_DICT: {
      Dictionary d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!key) break;
        // If a key repeats, emplace keeps its first value.
        d.emplace(key, toValue(item));
        std::free(key);
      }
      std::free(it);
      return Value(std::move(d));
    }
    default:
      return Value();
  }
}

plist_t toNode(const Value& v) {
  switch (v.type()) {
    case Value::Type::Bool: return plist_new_bool(*v.asBool() ? 1 : 0);
    case Value::Type::Integer: return plist_new_uint(static_cast<uint64_t>(*v.asInteger()));
    case Value::Type::Real: return plist_new_real(*v.asReal());
    case Value::Type::String: return plist_new_string(v.asString()->c_str());
    case Value::Type::Data: {
      const Data& d = *v.asData();
      return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::Date: {
      double s = v.asDate()->referenceSeconds();
      // The cast truncates toward zero, so the fraction keeps the sign: -1.25 becomes sec -1 and
      // usec -250000.
      auto sec = static_cast<int32_t>(s);
      return plist_new_date(sec, static_cast<int32_t>((s - sec) * 1e6));
    }
    case Value::Type::Array: {
      plist_t a = plist_new_array();
      for (const auto& e : *v.asArray()) plist_array_append_item(a, toNode(e));
      return a;
    }
    case Value::Type::Dictionary: {
      const Dictionary& d = *v.asDictionary();
      // {"CF$UID": n} is how a UID travels through Value.
      if (d.size() == 1 && d.begin()->first == "CF$UID" && d.begin()->second.asInteger() &&
          d.begin()->second.type() == Value::Type::Integer) {
        return plist_new_uid(static_cast<uint64_t>(*d.begin()->second.asInteger()));
      }
      plist_t n = plist_new_dict();
      // Each child is built recursively and handed to the new dictionary node.
      for (const auto& [k, e] : d) plist_dict_set_item(n, k.c_str(), toNode(e));
      return n;
    }
    case Value::Type::Null:
    default:
      // Null and any unlisted type are written as an empty string, so a null reads back as "".
      return plist_new_string("");  // property lists have no null
  }
}

}  // namespace platform::detail
