#pragma once

// Keyed archives: object graphs stored as a binary property list in the
// keyed-archive layout ($archiver, $version, $top with "root", $objects with
// "$null" first, objects referring to one another by UID, classes named by
// "$classname"/"$classes"). Strings, arrays and string-keyed dictionaries are
// built in; other classes implement Coding and register a decoder.
//
// Reading is defensive: a UID outside $objects, an unknown class, a wrong type
// or a cycle decodes as null instead of failing the whole archive.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

class KeyedEncoder;
class KeyedDecoder;

class Coding {
 public:
  virtual ~Coding() = default;
  virtual std::string className() const = 0;
  virtual void encode(KeyedEncoder& encoder) const = 0;
};

using CodingPtr = std::shared_ptr<const Coding>;

class ArchivedString final : public Coding {
 public:
  explicit ArchivedString(std::string s) : value(std::move(s)) {}
  std::string className() const override { return "NSString"; }
  void encode(KeyedEncoder&) const override {}
  std::string value;
};

class ArchivedArray final : public Coding {
 public:
  ArchivedArray() = default;
  explicit ArchivedArray(std::vector<CodingPtr> v) : items(std::move(v)) {}
  std::string className() const override { return "NSMutableArray"; }
  void encode(KeyedEncoder&) const override {}
  std::vector<CodingPtr> items;
};

class ArchivedDictionary final : public Coding {
 public:
  ArchivedDictionary() = default;
  explicit ArchivedDictionary(std::map<std::string, CodingPtr> m) : items(std::move(m)) {}
  std::string className() const override { return "NSMutableDictionary"; }
  void encode(KeyedEncoder&) const override {}
  std::map<std::string, CodingPtr> items;
};

class KeyedEncoder {
 public:
  void encodeInt(const std::string& key, std::int64_t v);
  void encodeBool(const std::string& key, bool v);
  void encodeDouble(const std::string& key, double v);
  void encodeString(const std::string& key, const std::string& v);
  void encodeObject(const std::string& key, const CodingPtr& v);  // null is skipped

 private:
  friend class ArchiveWriter;
  explicit KeyedEncoder(class ArchiveWriter& w, Dictionary& target) : w_(w), target_(target) {}
  ArchiveWriter& w_;
  Dictionary& target_;
};

class KeyedDecoder {
 public:
  bool contains(const std::string& key) const;
  std::int64_t decodeInt(const std::string& key) const;  // 0 when absent
  bool decodeBool(const std::string& key) const;
  double decodeDouble(const std::string& key) const;
  std::optional<std::string> decodeString(const std::string& key) const;
  std::shared_ptr<Coding> decodeObject(const std::string& key) const;
  template <typename T>
  std::shared_ptr<T> decodeObjectOf(const std::string& key) const {
    return std::dynamic_pointer_cast<T>(decodeObject(key));
  }

 private:
  friend class ArchiveReader;
  KeyedDecoder(class ArchiveReader& r, const Dictionary& source) : r_(r), source_(source) {}
  ArchiveReader& r_;
  const Dictionary& source_;
};

class KeyedArchiver {
 public:
  using Factory = std::function<std::shared_ptr<Coding>(const KeyedDecoder&)>;
  // Decoders by class name; registration is process-wide.
  static void registerClass(const std::string& className, Factory factory);

  static std::string archivedData(const CodingPtr& root);  // binary property list
  static std::shared_ptr<Coding> unarchive(const std::string& data);
  static bool archiveRootObject(const CodingPtr& root, const std::filesystem::path& file);
  static std::shared_ptr<Coding> unarchiveObjectWithFile(const std::filesystem::path& file);
};

}  // namespace platform
