/*
 * Exercises the platform foundation layer through its public calls. NotificationCenter is covered
 * for synchronous delivery, sender filtering, weak observers and concurrent use. Property lists
 * are round-tripped in XML and binary. UserDefaults is checked to persist across a separate
 * process, and AppPaths for private modes and refusing links. The keyed archive is tested on a
 * shared graph, damaged input and objects created mid-encode, alongside localized strings,
 * WeakList and Date. TempHome gives a test a fresh temporary home with UserDefaults built over it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/foundation/AppPaths.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PrivateFile.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WeakList.h"
#include "platform/runtime/AppContext.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {
// mkdtemp makes a unique folder. setHome must come before defaults.emplace so the held
// UserDefaults is built over the new home. The destructor removes the whole tree and ignores
// errors.
struct TempHome {
  fs::path dir;
  std::optional<AppContext::Hold<UserDefaults>> defaults;  // over this home
  TempHome() {
    char tmpl[] = "/tmp/castora-home-XXXXXX";
    dir = mkdtemp(tmpl);
    AppPaths::setHome(dir / "home");
    defaults.emplace();
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// lstat reads a symlink's own mode, not its target's. st starts zeroed, so a missing path gives 0.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Keeps the delivered names and the thread of the latest delivery, to show which thread ran the
// observer.
struct Listener {
  std::vector<std::string> got;
  std::thread::id thread;
  void onEvent(const Notification& n) {
    got.push_back(n.name);
    thread = std::this_thread::get_id();
  }
};
}  // namespace

TEST(NotificationCenter, PostsSynchronouslyOnThePostersThreadAndFiltersBySender) {
  NotificationCenter c;
  auto a = std::make_shared<Listener>();
  auto b = std::make_shared<Listener>();
  int senderA = 0, senderB = 0;
  c.addObserver(a, "kLinkWatchChangedNotification", &Listener::onEvent);
  // An empty name matches every name, while the sender pointer restricts delivery to posts from
  // senderA.
  c.addObserver(b, "", &Listener::onEvent, &senderA);  // any name, only from senderA
  // The aliasing constructor gives a shared_ptr that points at the int but owns nothing, so a
  // sender is identified by address alone.
  auto sa = std::shared_ptr<void>(std::shared_ptr<void>(), &senderA);
  auto sb = std::shared_ptr<void>(std::shared_ptr<void>(), &senderB);
  // Sent by senderB: a, which ignores senders, gets it, and b does not.
  c.post("kLinkWatchChangedNotification", sb);
  c.post("kLinkWatchWifiNotification", sa, {{"notificationValue", std::any(2)}});
  EXPECT_EQ(a->got, (std::vector<std::string>{"kLinkWatchChangedNotification"}));
  EXPECT_EQ(b->got, (std::vector<std::string>{"kLinkWatchWifiNotification"}));

  // Posting from another thread runs the observer on that thread before post returns, so after
  // join a has two names and a different thread id.
  std::thread([&] { c.post("kLinkWatchChangedNotification"); }).join();
  EXPECT_EQ(a->got.size(), 2u);
  EXPECT_NE(a->thread, std::this_thread::get_id());

  Notification n{"x", nullptr, {{"notificationValue", std::any(7)}}};
  ASSERT_NE(n.info<int>("notificationValue"), nullptr);
  EXPECT_EQ(*n.info<int>("notificationValue"), 7);
  // info<T> yields a pointer only when the stored value holds exactly T; asking for the wrong type
  // gives nullptr.
  EXPECT_EQ(n.info<std::string>("notificationValue"), nullptr);
}

TEST(NotificationCenter, HoldsObserversWeaklyAndRemovesByObserverAndName) {
  NotificationCenter c;
  auto keep = std::make_shared<Listener>();
  c.addObserver(keep, "a", &Listener::onEvent);
  c.addObserver(keep, "b", &Listener::onEvent);
  {
    auto gone = std::make_shared<Listener>();
    c.addObserver(gone, "a", &Listener::onEvent);
  }
  // Posting drops expired entries, leaving keep's two registrations.
  c.post("a");  // the gone observer is skipped and forgotten
  EXPECT_EQ(c.observerCount(), 2u);
  // Removing by observer and name leaves keep's "b" entry, so keep sees the earlier "a" and then
  // "b", but not the second "a".
  c.removeObserver(keep.get(), "a");
  c.post("a");
  c.post("b");
  EXPECT_EQ(keep->got, (std::vector<std::string>{"a", "b"}));
  // Without a name, every registration of that observer goes.
  c.removeObserver(keep.get());
  EXPECT_EQ(c.observerCount(), 0u);
}

TEST(NotificationCenter, AddAndRemoveWhileOtherThreadsPost) {
  NotificationCenter c;
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      while (!stop) c.post("tick");
    });
  }
  for (int i = 0; i < 2000; ++i) {
    auto obs = std::make_shared<int>(i);
    // Capturing only the raw pointer leaves obs as the sole owner, so each even observer expires
    // at the end of its iteration.
    c.addObserver(obs, "tick", [&calls, raw = obs.get()](const Notification&) {
      (void)*raw;  // the observer is alive while it is called
      ++calls;
    });
    // Odd observers are removed explicitly; even ones just expire, while four threads keep posting
    // throughout.
    if (i % 2) c.removeObserver(obs.get());
  }  // every observer is released here or removed
  stop = true;
  for (auto& t : posters) t.join();
  // One last post lets the center forget the expired entries before the count is checked.
  c.post("tick");
  EXPECT_EQ(c.observerCount(), 0u);
}

TEST(PropertyList, RoundTripsEveryTypeInXmlAndBinary) {
  Value v(Dictionary{
      {"bool", Value(true)},
      {"int", Value(std::int64_t{-5})},
      {"real", Value(2.5)},
      {"text", Value("歌曲 <&> \"q\"")},
      {"data", Value(Data{0, 1, 255})},
      {"date", Value(Date::fromUnix(1700000000))},
      {"list", Value(Array{Value(1), Value("x"), Value(Dictionary{})})},
  });
  // Each format must parse back to a value equal to the original, covering every Value kind
  // including non-ASCII text and markup characters.
  for (auto fmt : {PlistFormat::Xml, PlistFormat::Binary}) {
    std::string bytes = serializePropertyList(v, fmt);
    auto back = parsePropertyList(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
  }
  // The default format is the XML one.
  EXPECT_NE(serializePropertyList(v).find("<plist"), std::string::npos);
  // Empty, foreign, cut-short binary and unterminated XML input must each parse to nothing.
  for (std::string bad : {"", "not a plist", "bplist00\x01\x02", "<plist><dict><key>a</key>"}) {
    EXPECT_FALSE(parsePropertyList(bad)) << bad;
  }
}

TEST(UserDefaults, TellsAbsentFromNoAndSurvivesARestart) {
  TempHome home;
  auto& d = UserDefaults::standard();
  // hasKey tells an absent key apart from a stored false; both read false through boolForKey.
  EXPECT_FALSE(d.hasKey("shakeSwicthOn"));
  EXPECT_FALSE(d.boolForKey("shakeSwicthOn"));

  // The child writes through its own standard defaults and leaves with _exit. The parent's
  // in-memory copy is therefore untouched, and the restarted reader proves the values reached the
  // file.
  pid_t child = fork();
  if (child == 0) {  // a first run of the program writes its settings
    auto& w = UserDefaults::standard();
    w.setBool("shakeSwicthOn", false);
    w.setString("WIFI_IDENITIFIER_KEY", "00:1a:2b:3c:4d:5e");
    w.setString("FirstSeePicture", "no");
    w.setInteger("count", 42);
    // Set then removed, so count must be absent after the restart.
    w.remove("count");
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  UserDefaults restarted(d.file());
  ASSERT_TRUE(restarted.hasKey("shakeSwicthOn"));
  EXPECT_FALSE(restarted.boolForKey("shakeSwicthOn"));
  EXPECT_EQ(restarted.string("WIFI_IDENITIFIER_KEY").value_or(""), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(restarted.string("FirstSeePicture").value_or(""), "no");
  EXPECT_FALSE(restarted.hasKey("count"));
  // The settings file is 0600 and the home folder 0700.
  EXPECT_EQ(modeOf(d.file()), 0600);
  EXPECT_EQ(modeOf(AppPaths::home()), 0700);
  auto text = readFileNoFollow(d.file());
  ASSERT_TRUE(text);
  // The stored file is XML: the key appears as a key element.
  EXPECT_NE(text->find("<key>WIFI_IDENITIFIER_KEY</key>"), std::string::npos);
}

// Test programs get a home of their own: nothing they store reaches the
// user's, whatever folder a test forgets to set.
TEST(AppPaths, TestsRunInAHomeOfTheirOwn) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  if (const passwd* pw = getpwuid(getuid())) {
    // HOME must not be the account's real home directory.
    EXPECT_NE(fs::weakly_canonical(home), fs::weakly_canonical(pw->pw_dir));
  }
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const char* v = std::getenv(name);
    ASSERT_NE(v, nullptr) << name;
    // rfind(home, 0) is 0 only when the value begins with HOME.
    EXPECT_EQ(std::string(v).rfind(home, 0), 0u) << name << "=" << v;
  }
  EXPECT_EQ(std::getenv("CASTORA_HOME"), nullptr);
  EXPECT_EQ(AppPaths::home().string().rfind(home, 0), 0u) << AppPaths::home();
}

TEST(AppPaths, PrivateFoldersAndFilesRefuseLinks) {
  TempHome home;
  for (auto p : {AppPaths::documents(), AppPaths::tmp(), AppPaths::preferences()}) {
    EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_EQ(modeOf(p), 0700) << p;
  }
  fs::path target = home.dir / "elsewhere";
  std::ofstream(target) << "secret";
  fs::path link = AppPaths::tmp() / "castora.log";
  // The link sits in the private tmp folder but points at a file outside it.
  fs::create_symlink(target, link);
  // Opening or reading through the link must fail rather than reach the target.
  EXPECT_FALSE(openPrivateFile(link, O_WRONLY | O_APPEND | O_CREAT));
  EXPECT_FALSE(readFileNoFollow(link));
  EXPECT_FALSE(writePropertyListFile(AppPaths::tmp(), Value(1)));  // a folder is no file
  fs::path fresh = AppPaths::tmp() / "new.log";
  // A new private file is created with mode 0600.
  auto fd = openPrivateFile(fresh, O_WRONLY | O_APPEND | O_CREAT);
  ASSERT_TRUE(fd);
  EXPECT_EQ(modeOf(fresh), 0600);
}

namespace {
// Encodes three fields under the class name "DLNADirectory"; the test registers the matching
// decoder.
struct Directory : Coding {
  std::string name;
  std::int64_t pick = 0;
  std::shared_ptr<const ArchivedArray> files;
  std::string className() const override { return "DLNADirectory"; }
  void encode(KeyedEncoder& e) const override {
    e.encodeString("name", name);
    e.encodeInt("pick", pick);
    e.encodeObject("files", files);
  }
};
}  // namespace

TEST(KeyedArchive, RoundTripsAGraphAndDecodesDamageAsNull) {
  TempHome home;
  // Maps the class name to a factory that rebuilds a Directory from its keys. A missing name reads
  // as empty.
  KeyedArchiver::registerClass("DLNADirectory", [](const KeyedDecoder& d) {
    auto dir = std::make_shared<Directory>();
    dir->name = d.decodeString("name").value_or("");
    dir->pick = d.decodeInt("pick");
    dir->files = d.decodeObjectOf<ArchivedArray>("files");
    return dir;
  });
  auto dir = std::make_shared<Directory>();
  dir->name = "相册";
  dir->pick = 1;
  dir->files = std::make_shared<ArchivedArray>(std::vector<CodingPtr>{
      std::make_shared<ArchivedString>("a.jpg"), std::make_shared<ArchivedString>("b.jpg")});
  // The same Directory under two keys gives the graph a shared node.
  auto root = std::make_shared<ArchivedDictionary>(
      std::map<std::string, CodingPtr>{{"folder-1", dir}, {"folder-2", dir}});
  fs::path file = AppPaths::documents() / "sharefiles.plist";
  ASSERT_TRUE(KeyedArchiver::archiveRootObject(root, file));

  auto back = std::dynamic_pointer_cast<ArchivedDictionary>(KeyedArchiver::unarchiveObjectWithFile(file));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->items.size(), 2u);
  auto d1 = std::dynamic_pointer_cast<const Directory>(back->items["folder-1"]);
  ASSERT_TRUE(d1);
  EXPECT_EQ(d1->name, "相册");
  EXPECT_EQ(d1->pick, 1);
  ASSERT_TRUE(d1->files);
  ASSERT_EQ(d1->files->items.size(), 2u);
  // Equal pointers show the shared node was decoded once, not twice.
  EXPECT_EQ(back->items["folder-1"], back->items["folder-2"]);  // shared object stays shared

  // The layout other readers expect.
  auto raw = readPropertyListFile(file);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*(*raw)["$archiver"].asString(), "NSKeyedArchiver");
  EXPECT_EQ(*(*raw)["$objects"].asArray()->front().asString(), "$null");

  // A UID past the end, an unknown class and a self-reference read as null.
  Value broken = *raw;
  (*broken.asDictionary())["$top"] = Value(Dictionary{{"root", Value(Dictionary{{"CF$UID", Value(9999)}})}});
  EXPECT_EQ(KeyedArchiver::unarchive(serializePropertyList(broken, PlistFormat::Binary)), nullptr);
  // Object 1 is an array whose class is object 2 and whose only element refers back to object 1.
  // Decoding must yield that element as null instead of recursing.
  Array objs{Value("$null"),
             Value(Dictionary{{"$class", Value(Dictionary{{"CF$UID", Value(2)}})},
                              {"NS.objects", Value(Array{Value(Dictionary{{"CF$UID", Value(1)}})})}}),
             Value(Dictionary{{"$classname", Value("NSMutableArray")}, {"$classes", Value(Array{})}})};
  Value cyclic(Dictionary{{"$archiver", Value("NSKeyedArchiver")},
                          {"$top", Value(Dictionary{{"root", Value(Dictionary{{"CF$UID", Value(1)}})}})},
                          {"$objects", Value(objs)}});
  auto arr = std::dynamic_pointer_cast<ArchivedArray>(
      KeyedArchiver::unarchive(serializePropertyList(cyclic, PlistFormat::Binary)));
  ASSERT_TRUE(arr);
  ASSERT_EQ(arr->items.size(), 1u);
  EXPECT_EQ(arr->items[0], nullptr);
  EXPECT_EQ(KeyedArchiver::unarchive("garbage"), nullptr);
}

namespace {
// Reuses freed storage at once, last freed first (as malloc does in an
// optimized build), so an object built and dropped inside encode() gives its
// address to the one built after it: the archive must not take the second for
// the first.
struct ReusingPool {
  // Eight fixed 256-byte slots, each able to hold one ArchivedString.
  alignas(std::max_align_t) static inline unsigned char slots[8][256];
  static inline std::vector<void*> freed;
  static inline std::size_t used = 0;
};
template <class T>
struct Reusing {
  using value_type = T;
  Reusing() = default;
  template <class U>
  Reusing(const Reusing<U>&) {}
  T* allocate(std::size_t n) {
    static_assert(sizeof(T) <= sizeof(ReusingPool::slots[0]));
    // Only single-object requests are served; once all eight slots are used and none is freed,
    // allocation throws.
    if (n != 1 || (ReusingPool::freed.empty() && ReusingPool::used == 8)) throw std::bad_alloc();
    // The most recently freed address is handed out first.
    if (!ReusingPool::freed.empty()) {
      void* p = ReusingPool::freed.back();
      ReusingPool::freed.pop_back();
      return static_cast<T*>(p);
    }
    return reinterpret_cast<T*>(ReusingPool::slots[ReusingPool::used++]);
  }
  void deallocate(T* p, std::size_t) { ReusingPool::freed.push_back(p); }
  // Reusing holds no state, so any two instances can free each other's storage.
  template <class U>
  bool operator==(const Reusing<U>&) const { return true; }
};

struct Pair : Coding {
  std::string className() const override { return "TestPair"; }
  // Both strings are temporaries made inside encode. If "one" is freed after encodeObject, "two"
  // gets its address.
  void encode(KeyedEncoder& e) const override {
    e.encodeObject("first", std::allocate_shared<ArchivedString>(Reusing<ArchivedString>(), "one"));
    e.encodeObject("second", std::allocate_shared<ArchivedString>(Reusing<ArchivedString>(), "two"));
  }
};
}  // namespace

TEST(KeyedArchive, ObjectsMadeWhileEncodingKeepTheirOwnEntries) {
  KeyedArchiver::registerClass("TestPair", [](const KeyedDecoder& d) {
    auto a = std::make_shared<ArchivedArray>();
    a->items = {d.decodeObject("first"), d.decodeObject("second")};
    return a;
  });
  auto back = std::dynamic_pointer_cast<ArchivedArray>(
      KeyedArchiver::unarchive(KeyedArchiver::archivedData(std::make_shared<Pair>())));
  ASSERT_TRUE(back);
  std::vector<std::string> texts;
  for (auto& item : back->items) {
    auto s = std::dynamic_pointer_cast<const ArchivedString>(item);
    // A missing entry shows as "(null)" so the comparison names it.
    texts.push_back(s ? s->value : "(null)");
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
}

TEST(LocalizedStrings, KeyWithoutTextReadsAsItselfAndStringsFilesParse) {
  LocalizedStrings::clear();
  // A key with no text reads as itself.
  EXPECT_EQ(localized("敬请期待"), "敬请期待");
  EXPECT_TRUE(LocalizedStrings::loadText(
      "/* settings */\n\"返回\" = \"Back\";\n// note\n\"line\" = \"a\\n\\\"b\\\"\";\n"));
  EXPECT_EQ(localized("返回"), "Back");
  EXPECT_EQ(localized("line"), "a\n\"b\"");
  // A missing ';' or a missing '=' makes loadText fail.
  EXPECT_FALSE(LocalizedStrings::loadText("\"x\" = \"y\""));  // no ';'
  EXPECT_FALSE(LocalizedStrings::loadText("\"x\" \"y\";"));
  LocalizedStrings::clear();
}

TEST(LocalizedStrings, JoinedKeysAreLookedUpOneByOneAndJoinedWithTheLanguagesComma) {
  LocalizedStrings::clear();
  // Without a table the separator falls back to a plain ",", not the TEXT_COMMA key itself.
  EXPECT_EQ(localizedJoined({"PUSH_TIMEOUT", "CHECK_NETWORK"}), "PUSH_TIMEOUT,CHECK_NETWORK");  // no table yet
  struct {
    const char* table;
    const char* joined;
  } cases[] = {
      {"\"TEXT_COMMA\" = \", \"; \"A\" = \"Pause failed on the TV\"; \"B\" = \"check the network\";",
       "Pause failed on the TV, check the network"},
      {"\"TEXT_COMMA\" = \"，\"; \"A\" = \"电视暂停失败\"; \"B\" = \"请检查网络\";", "电视暂停失败，请检查网络"},
  };
  for (auto& c : cases) {
    LocalizedStrings::clear();
    ASSERT_TRUE(LocalizedStrings::loadText(c.table));
    EXPECT_EQ(localizedJoined({"A", "B"}), c.joined);
    // One key is returned alone, with no separator.
    EXPECT_EQ(localizedJoined({"A"}), localized("A"));
  }
  LocalizedStrings::clear();
}

TEST(WeakList, AddKeepsDuplicatesRemoveDropsTheObjectAndTheDead) {
  WeakList<int> list;
  auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
  list.add(a);
  list.add(b);
  list.add(a);
  {
    auto gone = std::make_shared<int>(3);
    list.add(gone);
  }
  // size counts the dead entry and both copies of a; snapshot holds only the three live ones.
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list.snapshot().size(), 3u);
  // Removing b also clears the dead entry, leaving a twice, so the sum is 1 + 1 = 2.
  list.remove(b.get());
  ASSERT_EQ(list.size(), 2u);
  int sum = 0;
  list.forEach([&](int& v) { sum += v; });
  EXPECT_EQ(sum, 2);  // a twice
}

TEST(Date, DescriptionAndReferenceDate) {
  Date d = Date::fromUnix(1700000000.75);
  // description prints whole seconds with a zone offset; the .75 fraction does not appear.
  EXPECT_EQ(d.description(), "2023-11-14 22:13:20 +0000");
  EXPECT_DOUBLE_EQ(Date::fromReference(0).unixSeconds(), 978307200.0);
  // Converting through reference seconds and back keeps the fraction.
  EXPECT_DOUBLE_EQ(Date::fromReference(d.referenceSeconds()).unixSeconds(), d.unixSeconds());
  EXPECT_LT(Date::fromUnix(1), Date::now());
}
