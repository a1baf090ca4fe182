// The plug-in contract across the library boundary: a plug-in shared object loaded
// with dlopen, its principal object made there, driven from here through the
// contract's interfaces and a fake host.
#include <dlfcn.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Hearthkit/contract/ZVPluginBaseController.h"
#include "fakes/HkFakeHost.h"
#include "fsys_temp_dir.h"

namespace {

// Keeps the shared object open for as long as its principal object lives. If the load or the
// symbol lookup fails, the object stays null, and the fixture's SetUp reports it.
class LoadedPlugin {
 public:
  LoadedPlugin() {
    // RTLD_NOW resolves the plug-in's undefined functions here, so a missing one fails the load
    // and not some later call. RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded
    // afterwards.
    handle_ = dlopen(HK_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    // The entry point is looked up by its plain name and hands the object back through a pointer
    // argument.
    auto make = reinterpret_cast<void (*)(HkObjectPtr*)>(dlsym(handle_, "HkTestPluginPrincipal"));
    if (make != nullptr) make(&object_);
  }
  // Members are destroyed after this body has run, so without the explicit reset the object's
  // destructor would be called once dlclose may have unmapped its code.
  ~LoadedPlugin() {
    object_.reset();  // the object's code lives in the shared object
    if (handle_ != nullptr) dlclose(handle_);
  }
  const HkObjectPtr& object() const { return object_; }

 private:
  void* handle_ = nullptr;
  HkObjectPtr object_;
};

// Makes a folder with an Info.ini and opens it as a bundle. One entry has spaces around the equals
// sign and the other has none, so both spellings must be read.
HkBundlePtr MakeBundle(const FsysTempDir& dir, const std::string& name, const std::string& id) {
  std::string path = dir.file(name);
  mkdir(path.c_str(), 0700);
  fsys_write_file(path + "/Info.ini", "[Bundle]\nIdentifier = " + id + "\nShortVersion=1.2\n");
  return HkBundle::bundleWithPath(path);
}

class PluginContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests use setup_ without
    // checking it again.
    ASSERT_NE(plugin_.object(), nullptr) << dlerror();
    setup_ = dynamic_cast<ZVPluginSetupProtocol*>(plugin_.object().get());
    ASSERT_NE(setup_, nullptr);
  }
  LoadedPlugin plugin_;
  FsysTempDir dir_;
  // Borrowed from the object plugin_ holds; valid only while plugin_ lives.
  ZVPluginSetupProtocol* setup_ = nullptr;
};

// The casts go from HkObject sideways to interfaces the plug-in's class inherits, so they succeed
// only if both sides of the library boundary share the type information. A null result is how an
// unsupported interface shows.
TEST_F(PluginContract, ThePrincipalObjectIsSeenThroughTheLibrarysClasses) {
  HkObject* obj = plugin_.object().get();
  EXPECT_NE(dynamic_cast<ZVPluginBaseController*>(obj), nullptr);
  EXPECT_NE(dynamic_cast<ZVPluginSeekfoldProtocol*>(obj), nullptr);
  EXPECT_NE(dynamic_cast<ZVPluginSetupHostController*>(obj), nullptr);
  EXPECT_NE(dynamic_cast<ZVPluginDidFinishLoadingNotification*>(obj), nullptr);
  EXPECT_NE(dynamic_cast<ZVUserChangeSkinNotification*>(obj), nullptr) << "the subclass adds it";
  EXPECT_EQ(dynamic_cast<ZVReachabilityStatusDidChangeNotification*>(obj), nullptr);
  EXPECT_EQ(dynamic_cast<ZVPluginSpurlaneProtocol*>(obj), nullptr);
}

TEST_F(PluginContract, RegistrationStoresReplacesAndHoldsTheHostWithoutOwningIt) {
  auto* withHost = dynamic_cast<ZVPluginSetupHostController*>(plugin_.object().get());
  EXPECT_EQ(setup_->identifier(), std::nullopt) << "nothing registered yet";
  EXPECT_EQ(withHost->hostController(), nullptr);
  EXPECT_EQ(setup_->priority(), 254);

  auto host = std::make_shared<HkFakeHost>();
  setup_->registeHostController(host, MakeBundle(dir_, "one", "com.example.one"));
  EXPECT_EQ(setup_->identifier(), "com.example.one");
  EXPECT_EQ(withHost->hostController(), host);

  auto second = std::make_shared<HkFakeHost>();
  // A second registration replaces both the host and the bundle; nothing of the first remains
  // visible.
  setup_->registeHostController(second, MakeBundle(dir_, "two", "com.example.two"));
  EXPECT_EQ(setup_->identifier(), "com.example.two");
  EXPECT_EQ(withHost->hostController(), second);

  // With both local pointers reset, the weak pointer expires only if the plug-in keeps no shared
  // pointer to the host. From then on hostController() has to answer null, not a dangling pointer.
  std::weak_ptr<HkFakeHost> gone = second;
  host.reset();
  second.reset();
  EXPECT_TRUE(gone.expired()) << "the plug-in must not own its host";
  EXPECT_EQ(withHost->hostController(), nullptr);
  EXPECT_EQ(setup_->identifier(), "com.example.two") << "the bundle stays";

  // Registering nulls is allowed and brings back the state before the first registration.
  setup_->registeHostController(nullptr, nullptr);
  EXPECT_EQ(setup_->identifier(), std::nullopt);
  EXPECT_EQ(setup_->priority(), 254);
}

TEST_F(PluginContract, ThePluginCallsTheHostAndSkipsTheOptionalOperationItLacks) {
  auto host = std::make_shared<HkFakeHost>();
  HkBundlePtr bundle = MakeBundle(dir_, "p", "com.example.p");
  setup_->registeHostController(host, bundle);
  auto* loaded = dynamic_cast<ZVPluginDidFinishLoadingNotification*>(plugin_.object().get());
  ASSERT_NE(loaded, nullptr);
  // The plug-in answers the notification with host calls, which the fake records in order: page
  // selection with the bundle's identifier and path, then the event, whose "note" is the
  // notification's name. Exactly two entries means the lacking optional operation was skipped.
  loaded->pluginDidFinishLoadingNotification(HkNotification{"didLoad", nullptr, Json::Value()});
  ASSERT_EQ(host->calls.size(), 2u);
  EXPECT_EQ(host->calls[0], "selectPageByIdentifer:com.example.p@" + bundle->bundlePath());
  EXPECT_EQ(host->calls[1], "zvStat_Track_Event");
  ASSERT_EQ(host->events.size(), 1u);
  EXPECT_EQ(host->events[0]["note"].asString(), "didLoad");

  // The fake replies to skinIdentifier from this table. The two calls below add one record each,
  // so the skin query is next to last and the search callback, given an empty array, is last.
  host->answers["skinIdentifier"] = "dark";
  dynamic_cast<ZVUserChangeSkinNotification*>(plugin_.object().get())
      ->userChangeSkinNotification(HkNotification{"skin", nullptr, Json::Value()});
  dynamic_cast<ZVPluginSeekfoldProtocol*>(plugin_.object().get())->updateSearchingResults(Json::Value(Json::arrayValue));
  EXPECT_EQ(host->calls.back(), "onSearchKeywordChanged:results,0");
  EXPECT_EQ(host->calls[host->calls.size() - 2], "skinIdentifier");
}

TEST(PluginBaseController, APlainInstanceAnswersOnlyWhatTheBaseClassDeclares) {
  auto base = std::make_shared<ZVPluginBaseController>();
  HkObject* obj = base.get();
  EXPECT_EQ(dynamic_cast<ZVUserChangeSkinNotification*>(obj), nullptr);
  EXPECT_EQ(dynamic_cast<ZVReachabilityStatusDidChangeNotification*>(obj), nullptr);
  EXPECT_NE(dynamic_cast<ZVUserLoginStatusDidChangedNotification*>(obj), nullptr);
  EXPECT_EQ(base->identifier(), std::nullopt);
  // A bundle without an identifier answers none.
  FsysTempDir dir;
  // The folder is empty, so the bundle has no Info.ini to take an identifier from.
  base->registeHostController(nullptr, HkBundle::bundleWithPath(dir.path()));
  EXPECT_EQ(base->identifier(), std::nullopt);
  // No host was registered and the notifications are empty; the base class's handlers must cope
  // with both.
  base->pluginDidFinishLoadingNotification(HkNotification{});
  base->userLoginStatusDidChangedNotification(HkNotification{});
}

// The comment line and the line without an equals sign must be skipped without upsetting the
// entries, and spaces around the equals sign are not part of the value.
TEST(HkBundle, ReadsInfoAndFindsTheMainBundle) {
  FsysTempDir dir;
  fsys_write_file(dir.file("Info.ini"), "# comment\n[Bundle]\nIdentifier=com.example.main\nShortVersion = 5.2.1\n"
                                        "Version=3000\nbroken line\n");
  HkBundlePtr b = HkBundle::bundleWithPath(dir.path());
  EXPECT_EQ(b->bundleIdentifier(), "com.example.main");
  EXPECT_EQ(b->shortVersion(), "5.2.1");
  EXPECT_EQ(b->version(), "3000");
  EXPECT_EQ(b->resourcePath(), dir.path() + "/Resources");
  // mainBundle() has to look at the variable on each call: it names this folder now and the
  // program's folder once the variable is unset. A cached answer would fail the second half.
  setenv("HEARTHKIT_MAIN_BUNDLE", dir.path().c_str(), 1);
  EXPECT_EQ(HkBundle::mainBundle()->bundleIdentifier(), "com.example.main");
  unsetenv("HEARTHKIT_MAIN_BUNDLE");
  HkBundlePtr exe = HkBundle::mainBundle();
  // Compares with the trailing slash included, so the match ends at a folder boundary: for "/b/t"
  // and "/b/t/p.so" both sides are "/b/t/", while a folder "/b/te" would not match.
  EXPECT_EQ(exe->bundlePath() + "/", std::string(HK_TEST_PLUGIN).substr(0, exe->bundlePath().size() + 1))
      << "the program's folder (the test program sits beside the plug-in)";
}

}  // namespace
