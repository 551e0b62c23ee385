// The profile file's current profile and the blocks the engine starts with.

#include "panel/factory_profile.h"
#include "panel/profile_store.h"
#include "panel/tests/panel_sim_fixture.h"

namespace {

using namespace panel_test;
using panel::OptionBlock;

// A stored profile the panel lacks used to become the current one, and every
// setter of the page then missed its block.
TEST(ProfileStoreLoad, AStoredProfileThePanelLacksStartsAtTheFirstPagesProfile) {
    struct Case {
        const char* file;
        int expected;
    };
    for (const Case c :
         {Case{"[common]\ncurProfile=3\n", 3}, Case{"[common]\ncurProfile=0\n", 0},
          Case{"[common]\ncurProfile=9\n", 1}, Case{"[common]\ncurProfile=x\n", 1}, Case{"", 1}}) {
        SCOPED_TRACE(c.file);
        testkit::TempFolder folder;
        folder.write("profile.ini", c.file);
        panel::ProfileStore store(pathIn(folder, "profile.ini"));
        store.load();
        EXPECT_EQ(store.profileId(), c.expected);
    }
}

// Every setting of the factory block lies within its control's range: a
// fresh install used to push EQ bands at -20 dB, clarity level 0 and
// lighting mode 0, and to mute the microphone at volume 0.
TEST(ProfileStoreLoad, TheFactoryBlockHoldsEverySettingInItsRange) {
    struct Range {
        const char* setting;
        std::size_t first, last; // offsets
        int low, high;
    };
    const OptionBlock b = panel::factoryOptionBlock();
    for (const Range r :
         {Range{"switches", 0, 0, 0, 1}, Range{"clarity level", 1, 1, 4, 10},
          Range{"noise suppression", 2, 2, 0, 20}, Range{"switches", 3, 5, 0, 1},
          Range{"magic voice mode", 6, 6, 0, 3}, Range{"EQ on", 7, 7, 0, 1},
          Range{"EQ presets", 8, 8, 0, 11}, Range{"lighting on", 13, 13, 0, 1},
          Range{"lighting mode", 14, 14, 1, 5}, Range{"brightness", 15, 15, 0, 9},
          Range{"speed", 16, 16, 10, 50}, Range{"colour index", 17, 17, 0, 6},
          Range{"saved preset", 50, 50, 0, 11}, Range{"band codes and positions", 51, 170, 0, 40},
          Range{"mutes, locks and sides", 171, 173, 0, 1},
          Range{"mutes, locks and sides", 176, 178, 0, 1},
          // A volume of 0 sounds as a muted one.
          Range{"volumes", 174, 175, 1, 100}, Range{"volumes", 179, 180, 1, 100}})
        for (std::size_t i = r.first; i <= r.last; ++i) {
            SCOPED_TRACE(testing::Message() << r.setting << " at " << i);
            EXPECT_GE(b[i], r.low);
            EXPECT_LE(b[i], r.high);
        }
    // The presets keep their factory gains.
    EXPECT_EQ(std::vector<int>(b.begin() + 51, b.begin() + 61),
              (std::vector<int>{15, 18, 20, 30, 25, 20, 14, 8, 9, 10}));
    EXPECT_EQ(std::vector<int>(b.begin() + 161, b.begin() + 171), std::vector<int>(10, 20));
}

// Without a profile file every profile used to start from zeros; a file that
// exists is read as stored, and a profile it lacks keeps the factory block.
TEST(ProfileStoreLoad, ProfilesNoFileHoldsStartFromTheFactoryBlock) {
    OptionBlock stored{};
    stored.fill(2);
    const QString storedList = QString("2, ").repeated(int(stored.size())).chopped(2);
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::vector<int> storedProfiles;
    };
    for (const Case& c :
         {Case{"no file", std::nullopt, {}}, Case{"an empty file", std::string(), {}},
          Case{
              "a file holding profile 1", "[option]\n1=" + storedList.toStdString() + "\n", {1}}}) {
        SCOPED_TRACE(c.name);
        testkit::TempFolder folder;
        if (c.file) folder.write("profile.ini", *c.file);
        panel::ProfileStore store(pathIn(folder, "profile.ini"));
        store.load();
        for (unsigned p = 0; p < panel::kProfiles; ++p) {
            SCOPED_TRACE(p);
            OptionBlock b{};
            ASSERT_TRUE(store.option(p, b));
            const bool isStored = std::count(c.storedProfiles.begin(), c.storedProfiles.end(), p);
            EXPECT_EQ(b, isStored ? stored : panel::factoryOptionBlock());
        }
    }
}

} // namespace
