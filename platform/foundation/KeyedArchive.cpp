/*
 * Turns a graph of Coding objects into the flat keyed-archive object table and back. ArchiveWriter
 * walks the graph depth first, gives each distinct object one slot and writes references as
 * {"CF$UID": index}; custom classes write their fields into the same writer through a
 * KeyedEncoder. ArchiveReader resolves those references back into objects, remembering each slot.
 * It hands custom classes, through a KeyedDecoder, to the factory registered under their
 * "$classname". The class registry is process-wide and guarded by its own mutex.
 */
#include "platform/foundation/KeyedArchive.h"

#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/foundation/PropertyList.h"

namespace platform {

namespace {
// A reference to slot n, in the form the property-list conversion writes as a real UID.
Value uid(std::size_t n) { return Value(Dictionary{{"CF$UID", Value(static_cast<std::int64_t>(n))}}); }

std::optional<std::size_t> asUid(const Value& v) {
  auto* d = v.asDictionary();
  // Only a one-entry dictionary is a reference; any extra key makes it ordinary data.
  if (!d || d->size() != 1) return std::nullopt;
  auto it = d->find("CF$UID");
  if (it == d->end() || it->second.type() != Value::Type::Integer) return std::nullopt;
  auto n = *it->second.asInteger();
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

std::mutex gRegistryMutex;
std::map<std::string, KeyedArchiver::Factory>& registry() {
  static auto* r = new std::map<std::string, KeyedArchiver::Factory>;
  return *r;
}

// Caps nested object() calls, so an archive nested 256 deep yields null at that depth.
constexpr int kMaxDepth = 256;
}  // namespace

class ArchiveWriter {
 public:
  // Slot 0 is the "$null" marker, so a null object encodes as UID 0, and the reader rejects UID 0.
  Array objects{Value("$null")};
  // Written objects by address. Each one is also kept alive until the archive
  // is done: an object made and dropped during encoding (a dictionary key, an
  // encoded string) would otherwise free its address for the next one, which
  // would then be taken for it.
  std::unordered_map<const Coding*, std::size_t> done;
  std::vector<CodingPtr> kept;
  // Class-description slots by name, so each class dictionary is written once and shared by all
  // its instances.
  std::map<std::string, std::size_t> classes;

  // The chain is used only the first time a name is seen; later calls get the first slot whatever
  // chain they pass.
  std::size_t classUid(const std::string& name, std::vector<std::string> chain) {
    auto it = classes.find(name);
    if (it != classes.end()) return it->second;
    Array names;
    for (auto& c : chain) names.push_back(Value(c));
    objects.push_back(Value(Dictionary{{"$classname", Value(name)}, {"$classes", Value(names)}}));
    return classes[name] = objects.size() - 1;
  }

  std::size_t add(const CodingPtr& obj) {
    if (!obj) return 0;
    // An object reached twice gets the same slot, so shared objects stay shared after a round
    // trip.
    if (auto it = done.find(obj.get()); it != done.end()) return it->second;
    kept.push_back(obj);
    if (auto* s = dynamic_cast<const ArchivedString*>(obj.get())) {
      objects.push_back(Value(s->value));
      return done[obj.get()] = objects.size() - 1;
    }
    // The slot is reserved and recorded before the children are encoded, so a cycle back to this
    // object resolves to its own index. An array containing itself writes {"NS.objects": [UID
    // self]}.
    const std::size_t self = objects.size();
    objects.push_back(Value());  // placeholder, filled below
    done[obj.get()] = self;
    Dictionary d;
    if (auto* a = dynamic_cast<const ArchivedArray*>(obj.get())) {
      Array refs;
      for (auto& e : a->items) refs.push_back(uid(add(e)));
      d["NS.objects"] = Value(refs);
      d["$class"] = uid(classUid("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"}));
    } else if (auto* m = dynamic_cast<const ArchivedDictionary*>(obj.get())) {
      Array keys, values;
      for (auto& [k, v] : m->items) {
        // Each key becomes a fresh string object, held in kept so that its address cannot be
        // reused within this archive.
        keys.push_back(uid(add(std::make_shared<ArchivedString>(k))));
        values.push_back(uid(add(v)));
      }
      d["NS.keys"] = Value(keys);
      d["NS.objects"] = Value(values);
      d["$class"] = uid(classUid("NSMutableDictionary",
                                 {"NSMutableDictionary", "NSDictionary", "NSObject"}));
    } else {
      KeyedEncoder enc(*this, d);
      obj->encode(enc);
      d["$class"] = uid(classUid(obj->className(), {obj->className(), "NSObject"}));
    }
    // The slot is filled by index only now, because pushing the children may have reallocated
    // objects.
    objects[self] = Value(std::move(d));
    return self;
  }
};

class ArchiveReader {
 public:
  const Array& objects;
  std::map<std::size_t, std::shared_ptr<Coding>> made;
  // Slots being built on the current path; meeting one again means a cycle.
  std::set<std::size_t> inProgress;
  int depth = 0;

  explicit ArchiveReader(const Array& o) : objects(o) {}

  std::optional<std::string> className(const Dictionary& d) const {
    auto c = asUid(d.count("$class") ? d.at("$class") : Value());
    if (!c || *c >= objects.size()) return std::nullopt;
    const auto* name = objects[*c]["$classname"].asString();
    if (!name) return std::nullopt;
    return *name;
  }

  std::shared_ptr<Coding> object(const Value& ref) {
    auto n = asUid(ref);
    if (!n || *n == 0 || *n >= objects.size()) return nullptr;
    if (auto it = made.find(*n); it != made.end()) return it->second;
    // The inner reference returns null, so an array containing itself decodes as an array whose
    // element is null.
    if (inProgress.count(*n) || depth >= kMaxDepth) return nullptr;  // cycle or too deep
    inProgress.insert(*n);
    ++depth;
    auto obj = build(objects[*n]);
    --depth;
    inProgress.erase(*n);
    // Null results are remembered too, so a failing slot is not built again.
    made[*n] = obj;
    return obj;
  }

  std::shared_ptr<Coding> build(const Value& v) {
    if (auto* s = v.asString()) return std::make_shared<ArchivedString>(*s);
    const Dictionary* d = v.asDictionary();
    if (!d) return nullptr;
    auto cls = className(*d);
    if (!cls) return nullptr;
    if (*cls == "NSMutableArray" || *cls == "NSArray") {
      auto a = std::make_shared<ArchivedArray>();
      if (auto* refs = (*d).count("NS.objects") ? d->at("NS.objects").asArray() : nullptr) {
        for (auto& r : *refs) a->items.push_back(object(r));
      }
      return a;
    }
    if (*cls == "NSMutableDictionary" || *cls == "NSDictionary") {
      auto m = std::make_shared<ArchivedDictionary>();
      const Array* keys = d->count("NS.keys") ? d->at("NS.keys").asArray() : nullptr;
      const Array* vals = d->count("NS.objects") ? d->at("NS.objects").asArray() : nullptr;
      // Key and value counts that differ give an empty dictionary, not a partial one.
      if (keys && vals && keys->size() == vals->size()) {
        for (std::size_t i = 0; i < keys->size(); ++i) {
          auto k = std::dynamic_pointer_cast<ArchivedString>(object((*keys)[i]));
          // Keys that do not decode to strings are dropped together with their values.
          if (k) m->items[k->value] = object((*vals)[i]);
        }
      }
      return m;
    }
    if (*cls == "NSString" || *cls == "NSMutableString") {
      const auto* s = (*d).count("NS.string") ? d->at("NS.string").asString() : nullptr;
      return s ? std::make_shared<ArchivedString>(*s) : nullptr;
    }
    KeyedArchiver::Factory f;
    {
      std::lock_guard<std::mutex> g(gRegistryMutex);
      auto it = registry().find(*cls);
      if (it == registry().end()) return nullptr;
      f = it->second;
    }
    KeyedDecoder dec(*this, *d);
    return f(dec);
  }
};

void KeyedEncoder::encodeInt(const std::string& key, std::int64_t v) { target_[key] = Value(v); }
void KeyedEncoder::encodeBool(const std::string& key, bool v) { target_[key] = Value(v); }
void KeyedEncoder::encodeDouble(const std::string& key, double v) { target_[key] = Value(v); }
void KeyedEncoder::encodeString(const std::string& key, const std::string& v) {
  // Each call makes a new string object, so equal strings get separate slots.
  target_[key] = uid(w_.add(std::make_shared<ArchivedString>(v)));
}
void KeyedEncoder::encodeObject(const std::string& key, const CodingPtr& v) {
  if (v) target_[key] = uid(w_.add(v));
}

bool KeyedDecoder::contains(const std::string& key) const { return source_.count(key) != 0; }

std::int64_t KeyedDecoder::decodeInt(const std::string& key) const {
  auto it = source_.find(key);
  return it == source_.end() ? 0 : it->second.asInteger().value_or(0);
}
bool KeyedDecoder::decodeBool(const std::string& key) const {
  auto it = source_.find(key);
  // A string value is refused, so it never reads as true.
  return it != source_.end() && it->second.type() != Value::Type::String &&
         it->second.asBool().value_or(false);
}
double KeyedDecoder::decodeDouble(const std::string& key) const {
  auto it = source_.find(key);
  return it == source_.end() ? 0.0 : it->second.asReal().value_or(0.0);
}
std::optional<std::string> KeyedDecoder::decodeString(const std::string& key) const {
  // A missing key, a null reference or an object that is not a string all give nullopt.
  auto s = std::dynamic_pointer_cast<ArchivedString>(decodeObject(key));
  if (!s) return std::nullopt;
  return s->value;
}
std::shared_ptr<Coding> KeyedDecoder::decodeObject(const std::string& key) const {
  auto it = source_.find(key);
  if (it == source_.end()) return nullptr;
  return r_.object(it->second);
}

void KeyedArchiver::registerClass(const std::string& className, Factory factory) {
  std::lock_guard<std::mutex> g(gRegistryMutex);
  registry()[className] = std::move(factory);
}

std::string KeyedArchiver::archivedData(const CodingPtr& root) {
  ArchiveWriter w;
  std::size_t top = w.add(root);
  Dictionary archive{
      {"$archiver", Value("NSKeyedArchiver")},
      {"$version", Value(std::int64_t{100000})},
      {"$top", Value(Dictionary{{"root", uid(top)}})},
      {"$objects", Value(std::move(w.objects))},
  };
  return serializePropertyList(Value(std::move(archive)), PlistFormat::Binary);
}

std::shared_ptr<Coding> KeyedArchiver::unarchive(const std::string& data) {
  auto v = parsePropertyList(data);
  if (!v) return nullptr;
  const Array* objects = (*v)["$objects"].asArray();
  // Only the presence of a string "$archiver" is checked, not its value.
  if (!objects || (*v)["$archiver"].asString() == nullptr) return nullptr;
  ArchiveReader r(*objects);
  return r.object((*v)["$top"]["root"]);
}

bool KeyedArchiver::archiveRootObject(const CodingPtr& root, const std::filesystem::path& file) {
  std::string data = archivedData(root);
  // An empty serialization counts as failure, and then nothing is written.
  return !data.empty() && writeFileAtomically(file, data);
}

std::shared_ptr<Coding> KeyedArchiver::unarchiveObjectWithFile(const std::filesystem::path& file) {
  auto bytes = readFileNoFollow(file);
  if (!bytes) return nullptr;
  return unarchive(*bytes);
}

}  // namespace platform
