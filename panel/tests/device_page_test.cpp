// The device page on a recording host: what it loads, what each control and
// report sends, and what RESET sends in which order.

#include "panel/factory_profile.h"
#include "panel/tests/scene_fixture.h"

#include <cmath>

namespace {

using namespace panel_test;

// A profile: LED on, mode 2, brightness 5, speed code 30, colour 1, the seven
// colours k*10+1.., clarity on at 6/12, surround on, ENC off, magic voice on
// mode 2, EQ on preset 3 with saved positions 10..19, speaker muted and
// unlocked at 70/60, microphone at 40.
QVariantList sampleProfile() {
    // The map lists only the option bytes this profile sets, keyed by byte index. Byte 0 is the
    // lighting switch, 13 to 17 are mode, brightness, speed code and colour, and 172 is the
    // speaker's unlock flag.
    std::map<int, int> b{{0, 1},   {1, 6},   {2, 12},   {3, 1},    {4, 0},   {5, 1},    {6, 2},
                         {7, 1},   {8, 3},   {13, 1},   {14, 2},   {15, 5},  {16, 30},  {17, 1},
                         {171, 1}, {172, 1}, {174, 70}, {175, 60}, {176, 0}, {179, 40}, {180, 40}};
    // Bytes 18 to 38 hold seven colours of three bytes each. i / 3 picks the colour and i % 3 the
    // channel, so i = 0 gives 1, i = 3 gives 11 and i = 20 gives 63, the list the lighting test
    // expects.
    for (int i = 0; i < 21; ++i) b[18 + i] = (i / 3) * 10 + i % 3 + 1;
    // 51 + 30 is the first byte of preset 3 in the layout of ten bytes per preset that starts at
    // byte 51, as the reset test reads it. Preset 3 thus saves positions 10 to 19.
    for (int j = 0; j < 10; ++j) b[51 + 30 + j] = 10 + j;
    return optionBlock(b);
}

class DevicePage : public SceneTest {
protected:
    // The profile must be in place before init runs, so that init loads it into the page. The
    // calls made while starting up are cleared, so each test sees only its own calls.
    void SetUp() override {
        SceneTest::SetUp();
        recorder.currentRam = sampleProfile();
        call(root, "init");
        page = item("page_device");
        recorder.clear();
    }
    QVariant pageCall(const char* function, QVariantList args = {}) {
        return call(page, function, args);
    }
    // Slider and drop-down positions are read through the control's own getCurIndex function, not
    // a property.
    int index(const QString& control) { return call(item(control), "getCurIndex").toInt(); }
    bool selected(const QString& control) { return item(control)->property("isSelect").toBool(); }
    // The names of the recorded calls, in order.
    std::vector<QString> callNames() const {
        std::vector<QString> out;
        // indexOf gives -1 for a call with no argument list, and QString::left with a negative
        // count returns the whole string, so such a name is kept as it is.
        for (const QString& c : recorder.calls) out.push_back(c.left(c.indexOf('(')));
        return out;
    }
    QQuickItem* page = nullptr;
};

// Shown positions are not the stored bytes. The lighting mode shows as mode - 1 (2 becomes 1), and
// volumes show as 100 minus the level: speaker 70/60 becomes 30/40, and microphone 40 becomes 60.
TEST_F(DevicePage, LoadsEveryControlFromTheProfile) {
    EXPECT_TRUE(selected("device_ledSwitch"));
    EXPECT_EQ(index("device_ledMode"), 1);
    EXPECT_EQ(index("device_ledBrightness"), 5);
    EXPECT_EQ(index("device_ledSpeed"), 20);
    EXPECT_EQ(item("device_ledPalette")->property("currentIndex").toInt(), 1);
    EXPECT_TRUE(selected("device_claritySwitch"));
    EXPECT_EQ(index("device_clarityLevel"), 2);
    EXPECT_EQ(index("device_claritySupp"), 12);
    EXPECT_TRUE(selected("device_surroundSwitch"));
    // ENC shows on, as connecting set it in the driver, though the profile holds off.
    EXPECT_TRUE(selected("device_encSwitch"));
    EXPECT_TRUE(selected("device_magicSwitch"));
    EXPECT_EQ(page->property("magicMode").toInt(), 2);
    // The EQ bands show preset 3's saved positions 10 to 19 as they are.
    EXPECT_EQ(page->property("eqPreset").toInt(), 3);
    EXPECT_EQ(index("device_eqBand0"), 10);
    EXPECT_EQ(index("device_eqBand9"), 19);
    EXPECT_TRUE(selected("device_speakerMute"));
    EXPECT_FALSE(selected("device_speakerLock"));
    EXPECT_EQ(index("device_speakerL"), 30);
    EXPECT_EQ(index("device_speakerR"), 40);
    EXPECT_EQ(index("device_micL"), 60);
    EXPECT_EQ(root->property("selectColor3").value<QColor>(), QColor("#FBA919"));
    EXPECT_EQ(root->property("selectColor1").value<QColor>(), QColor("#FBA919"));
}

// With byte 172 set (unlocked), a load asks for the left/right speaker volume. With it cleared
// (locked), the load asks for the master volume instead.
TEST_F(DevicePage, LoadingAsksForTheVolumesTheLockShows) {
    call(root, "msg_LoadCurrentProfile");
    EXPECT_EQ(recorder.callsTo("ui_get"),
              (std::vector<QString>{"ui_get_volume_speaker_LR()", "ui_get_volume_mic_master()"}));
    recorder.currentRam[172] = 0;
    recorder.clear();
    call(root, "msg_LoadCurrentProfile");
    EXPECT_EQ(recorder.callsTo("ui_get_volume_speaker"),
              std::vector<QString>{"ui_get_volume_speaker_master()"});
}

// With no profile, the only call is the read itself, and the switches keep what SetUp loaded.
TEST_F(DevicePage, ALoadWithoutAProfileChangesNothing) {
    recorder.currentRam.clear();
    call(root, "msg_LoadCurrentProfile");
    EXPECT_EQ(recorder.calls, std::vector<QString>{"getCurrentRam(0)"});
    EXPECT_TRUE(selected("device_claritySwitch"));
}

// Both lists start with the 21 colour bytes. The lighting list adds 10 state values, making 31,
// and the apply list adds 34, making 55.
TEST_F(DevicePage, TheLightingListHas31EntriesAndTheApplyList55) {
    pageCall("set_all_led");
    pageCall("setOption");
    ASSERT_EQ(recorder.calls.size(), 2u);
    const QString colours = "1,2,3,11,12,13,21,22,23,31,32,33,41,42,43,51,52,53,61,62,63";
    EXPECT_EQ(recorder.calls[0], "ui_set_All_led([" + colours + ",1,2,5,30,1,1,1,1,1,0])");
    // The ten EQ values are 40 minus each band's position, so saved positions 10 to 19 go out as
    // 30 down to 21. After them come the speaker's 70/60 and the microphone's 40 twice.
    EXPECT_EQ(recorder.calls[1], "ui_setOption([" + colours +
                                     ",1,2,5,30,1,1,6,12,1,1,1,2,1,3,30,29,28,27,26,25,24,23,22,21,"
                                     "1,1,0,70,60,0,0,0,40,40])");
}

// The expected order has four lighting lists between the feature switches. It ends with twelve
// saved-preset writes, one per preset.
TEST_F(DevicePage, ResetSendsTheFactorySettingsInOrder) {
    pageCall("reset");
    const std::vector<QString> expected{"ui_set_volume_speaker_value",
                                        "ui_set_volume_speaker_value_p",
                                        "ui_set_volume_speaker_mute",
                                        "ui_set_volume_speaker_value",
                                        "ui_set_volume_mic_mute",
                                        "ui_set_All_led",
                                        "ui_set_volume_mic_value",
                                        "ui_set_eq_enable",
                                        "ui_set_eq_value",
                                        "ui_set_clarity_enable",
                                        "ui_set_All_led",
                                        "ui_set_clarity_level",
                                        "ui_set_clarity_supp",
                                        "ui_set_surround_headphone",
                                        "ui_set_All_led",
                                        "ui_set_enc",
                                        "ui_set_All_led",
                                        "ui_set_magic_voice_enable",
                                        "ui_set_All_led",
                                        "ui_set_magic_voice_mode",
                                        "ui_set_All_led",
                                        "ui_setEqValue",
                                        "ui_setEqValue",
                                        "ui_setEqValue",
                                        "ui_setEqValue",
                                        "ui_setEqValue",
                                        "ui_setEqValue",
                                        "ui_setEqValue",
                                        "ui_setEqValue",
                                        "ui_setEqValue",
                                        "ui_setEqValue",
                                        "ui_setEqValue",
                                        "ui_setEqValue"};
    EXPECT_EQ(callNames(), expected);
    // The speaker volume goes out twice: unlocked, then locked.
    EXPECT_EQ(recorder.calls[0], "ui_set_volume_speaker_value([1,0,49,49])");
    // The _p variant carries the same four values. It sends first element 0, where the first
    // speaker call sent 1.
    EXPECT_EQ(recorder.calls[1], "ui_set_volume_speaker_value_p([0,0,49,49])");
    EXPECT_EQ(recorder.calls[3], "ui_set_volume_speaker_value([0,0,49,49])");
    EXPECT_EQ(recorder.calls[6], "ui_set_volume_mic_value([0,0,85,85])");
    // The first value is the factory EQ preset (byte 8), followed by the ten factory band values
    // from bytes 40 to 49.
    EXPECT_EQ(recorder.calls[8], "ui_set_eq_value([11,20,20,20,20,20,20,20,20,20,20])");
    EXPECT_EQ(recorder.calls[20],
              "ui_set_All_led([255,0,0,255,255,0,0,255,0,0,255,255,0,0,255,255,0,255,"
              "255,255,255,1,3,9,10,0,0,0,1,0,0])");
    // RESET gives the factory profile a first start begins from: its
    // lighting, switches and volumes, and every preset's positions.
    const panel::OptionBlock factory = panel::factoryOptionBlock();
    // Joins factory bytes from (first, count) ranges. For example, {172, 4} gives bytes 172 to
    // 175. So each expected call is built from the factory block rather than from literals.
    const auto bytes = [&](std::initializer_list<std::pair<int, int>> ranges) {
        QStringList out;
        for (const auto& [first, n] : ranges)
            for (int i = first; i < first + n; ++i) out << QString::number(factory[i]);
        return out.join(',');
    };
    // This is the same lighting list as the literal above, now tied to the block: colours, bytes
    // 13 to 17, the lighting switch, bytes 3 to 5, then byte 176.
    EXPECT_EQ(recorder.calls[20],
              "ui_set_All_led([" + bytes({{18, 21}, {13, 5}, {0, 1}, {3, 3}, {176, 1}}) + "])");
    EXPECT_EQ(recorder.calls[3], "ui_set_volume_speaker_value([" + bytes({{172, 4}}) + "])");
    EXPECT_EQ(recorder.calls[6], "ui_set_volume_mic_value([" + bytes({{177, 4}}) + "])");
    EXPECT_EQ(recorder.calls[8], "ui_set_eq_value([" + bytes({{8, 1}, {40, 10}}) + "])");
    // Preset k's positions are the ten bytes from 51 + 10 * k. So k = 0 covers 51 to 60, and k =
    // 11 covers 161 to 170.
    const std::vector<QString> saved = recorder.callsTo("ui_setEqValue");
    ASSERT_EQ(saved.size(), 12u);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(saved[k],
                  QString("ui_setEqValue([%1,%2])").arg(k).arg(bytes({{51 + 10 * k, 10}})));
}

// The click turns surround off and sends 0. The first report of 1 after it is dropped without a
// call, and the switch stays off. The second report of 1 is applied and sent.
TEST_F(DevicePage, AUsersChangeIgnoresTheCrossingReportOnce) {
    click("device_surroundSwitch");
    EXPECT_EQ(recorder.calls.at(0), "ui_set_surround_headphone([0])");
    recorder.clear();
    call(root, "onDriverRead_SurEnable", {1});
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_FALSE(selected("device_surroundSwitch"));
    call(root, "onDriverRead_SurEnable", {1});
    EXPECT_EQ(recorder.calls.at(0), "ui_set_surround_headphone([1])");
    EXPECT_TRUE(selected("device_surroundSwitch"));
}

// The expected calls for one driver report. A lighting list is named without its arguments.
struct ReportCase {
    const char* function;
    QVariantList args;
    std::vector<QString> calls;
};

// The cases run in turn on one page, so each one starts from the state the previous cases left.
// The two checks at the end read that accumulated state.
TEST_F(DevicePage, DriverReportsAreShownAndRecorded) {
    const ReportCase cases[] = {
        {"onDriverRead_SpVolMute", {0}, {"ui_set_volume_speaker_mute_p([0])"}},
        // Unlocked: only the left/right report moves the sliders.
        {"onDriverRead_SpVolValue", {50}, {}},
        {"onDriverRead_SpVolValue_LR", {80, 20}, {"ui_set_volume_speaker_value_p([1,0,80,20])"}},
        {"onDriverRead_MicVolValue", {33}, {"ui_set_volume_mic_value_p([0,0,33,33])"}},
        {"onDriverRead_Vc",
         {1, 12, 7},
         {"ui_set_clarity_enable([1])", "ui_set_All_led", "ui_set_clarity_level_p([4])",
          "ui_set_clarity_supp_p([7])"}},
        {"onDriverRead_Mgi",
         {0, 3},
         {"ui_set_magic_voice_enable([0])", "ui_set_All_led", "ui_set_magic_voice_mode([3])"}},
        {"onDriverRead_EqEnable", {0}, {"ui_set_eq_enable([0])"}},
        {"onDriverRead_EqValue",
         {20, -20, 0, 1, 2, 3, 4, 5, 6, 7},
         {"ui_set_eq_value_p([3,40,0,20,21,22,23,24,25,26,27])"}},
        {"onDriverRead_MicVolMute", {1}, {"ui_set_volume_mic_mute_p([1])", "ui_set_All_led"}},
        {"onDriverRead_EncEnable", {1}, {"ui_set_enc([1])", "ui_set_All_led"}},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.function);
        recorder.clear();
        call(root, c.function, c.args);
        std::vector<QString> got;
        for (const QString& s : recorder.calls)
            got.push_back(s.startsWith("ui_set_All_led") ? "ui_set_All_led" : s);
        EXPECT_EQ(got, c.calls);
    }
    // The left/right report of 80 shows as 100 - 80 = 20.
    EXPECT_EQ(index("device_speakerL"), 20);
    EXPECT_EQ(index("device_clarityLevel"), 0);
}

TEST_F(DevicePage, ALockedSpeakerFollowsTheMasterReport) {
    // Locking asks the driver for the master volume, so both sides can follow it.
    click("device_speakerLock");
    EXPECT_EQ(recorder.calls, std::vector<QString>{"ui_get_volume_speaker_master()"});
    recorder.clear();
    // While locked, the left/right report is ignored. The master report then sets both sides to
    // 55.
    call(root, "onDriverRead_SpVolValue_LR", {10, 20});
    call(root, "onDriverRead_SpVolValue", {55});
    EXPECT_EQ(recorder.calls, std::vector<QString>{"ui_set_volume_speaker_value_p([0,0,55,55])"});
}

struct ButtonCase {
    int mode;
    std::vector<QString> calls;
};

// The cases share state. The two 0x10 presses turn ENC off and then back on from the loaded on.
// Mode 0x02 makes no call.
TEST_F(DevicePage, HeadsetButtonsTurnTheirFeatureOver) {
    const ButtonCase cases[] = {
        {0x10, {"ui_set_enc([0])", "ui_set_All_led"}},
        {0x10, {"ui_set_enc([1])", "ui_set_All_led"}},
        {0x04, {"ui_set_surround_headphone([0])", "ui_set_All_led"}},
        {0x08, {"ui_set_volume_mic_mute([1])", "ui_set_All_led"}},
        {0x02, {}},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.mode);
        recorder.clear();
        call(root, "onHidRead", {c.mode});
        std::vector<QString> got;
        for (const QString& s : recorder.calls)
            got.push_back(s.startsWith("ui_set_All_led") ? "ui_set_All_led" : s);
        EXPECT_EQ(got, c.calls);
    }
    // The checked colours are the ones left after the surround and microphone presses above.
    EXPECT_EQ(root->property("selectColor3").value<QColor>(), QColor(255, 51, 51));
    EXPECT_EQ(root->property("selectColor2").value<QColor>(), QColor(102, 102, 102));
}

TEST_F(DevicePage, SlidersSendTheirCodes) {
    // Position 10 sends level 100 - 10 = 90. The right side keeps its 60, and the first element 1
    // marks the unlocked send.
    slideTo("device_speakerL", 10, true);
    EXPECT_EQ(recorder.calls, std::vector<QString>{"ui_set_volume_speaker_value([1,0,90,60])"});
    recorder.clear();
    // Locking makes its own master-volume request, which is cleared so the next check sees only
    // the slider's call.
    click("device_speakerLock");
    recorder.clear();
    // Locked: the other side follows.
    slideTo("device_speakerR", 25, true);
    // Locked, position 25 moves both sides to 75, and the second element is 1.
    EXPECT_EQ(recorder.calls, std::vector<QString>{"ui_set_volume_speaker_value([0,1,75,75])"});
    recorder.clear();
    slideTo("device_micL", 20, true);
    EXPECT_EQ(recorder.calls, std::vector<QString>{"ui_set_volume_mic_value([0,0,80,80])"});
    recorder.clear();
    // Clarity position 6 sends level 10, and the page marks the clarity control as clicked.
    slideTo("device_clarityLevel", 6, false);
    EXPECT_EQ(recorder.calls, std::vector<QString>{"ui_set_clarity_level([10])"});
    EXPECT_TRUE(page->property("click_voiceClarity").toBool());
}

TEST_F(DevicePage, APresetOpensTheEqPanelWithItsSavedBands) {
    click("device_eqPreset3");
    EXPECT_TRUE(item("device_eqPanel")->isVisible());
    // Opening a preset reads the profile first, then sends its saved positions 10 to 19 as 40
    // minus each, which gives 30 to 21.
    EXPECT_EQ(recorder.calls,
              (std::vector<QString>{"getCurrentRam(0)",
                                    "ui_set_eq_value([3,30,29,28,27,26,25,24,23,22,21])"}));
    recorder.clear();
    slideTo("device_eqBand0", 0, true);
    // Moving band 0 to 0 sends 40 - 0 = 40. It also saves the preset as its number followed by the
    // raw positions, now 0 and 11 to 19.
    EXPECT_EQ(recorder.calls,
              (std::vector<QString>{"ui_set_eq_value([3,40,29,28,27,26,25,24,23,22,21])",
                                    "ui_setEqValue([3,0,11,12,13,14,15,16,17,18,19])"}));
    recorder.clear();
    click(item("device_eqReset_area"));
    // The band send comes first, so the preset's reset positions are saved in the second call.
    EXPECT_EQ(recorder.calls.at(1), "ui_setEqValue([3,28,14,20,12,28,10,22,7,12,19])");
    // A press on an empty area closes the panel.
    QTest::mouseClick(widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 60));
    EXPECT_FALSE(item("device_eqPanel")->isVisible());
}

TEST_F(DevicePage, TheWheelScrollsTheSettingsColumnWithinItsContent) {
    QQuickItem* column = item("device_settings");
    const double contentHeight = column->property("contentHeight").toDouble();
    const double bottom = contentHeight - column->height();
    // One wheel step moves the column by an eighth of its content height, rounded.
    const double step = std::round(contentHeight / 8);
    // At least one step is needed between top and bottom, or the last case could not land above
    // the bottom.
    ASSERT_GT(bottom, step);
    struct Step {
        int flag, steps;
        double contentY;
    };
    // A flag of -1 leaves the column still. Negative steps scroll down and positive steps scroll
    // up. Too many steps stop at 0 or at the bottom, and one step up from the bottom lands at
    // bottom - step.
    const Step steps[] = {{-1, -1, 0}, {0, -1, step},     {0, 1, 0},
                          {0, 3, 0},   {0, -100, bottom}, {0, 1, bottom - step}};
    for (const Step& s : steps) {
        root->setProperty("scroll_flg", s.flag);
        QMetaObject::invokeMethod(root, "scroll", Q_ARG(QVariant, s.steps));
        EXPECT_DOUBLE_EQ(column->property("contentY").toDouble(), s.contentY) << s.steps;
    }
}

// What a mode or an OFF switch leaves out is inert, and looks it; it lights
// up again when it acts.
struct InertCase {
    // Names the case in the failure trace.
    const char* what;
    const char* switchedOff; // a switch turned off, or none
    int ledModeIndex;        // the lighting drop-down's entry, mode - 1
    // inert lists the controls expected to be disabled and drawn dimmed. acting lists the controls
    // expected to be enabled at full opacity.
    std::vector<const char*> inert, acting;
};

const InertCase kInertCases[] = {
    {"equalizer off", "device_eqSwitch", 1, {"device_eqPreset0", "device_eqPreset11"}, {}},
    {"clarity off", "device_claritySwitch", 1, {"device_clarityLevel", "device_claritySupp"}, {}},
    {"magic voice off", "device_magicSwitch", 1, {"device_magicMode0", "device_magicMode3"}, {}},
    {"lighting off",
     "device_ledSwitch",
     1,
     {"device_ledMode", "device_ledBrightness", "device_ledSpeed", "device_ledPalette"},
     {}},
    {"lighting mode 1",
     nullptr,
     0,
     {"device_ledSpeed"},
     {"device_ledMode", "device_ledBrightness", "device_ledPalette"}},
    {"lighting mode 3",
     nullptr,
     2,
     {"device_ledBrightness", "device_ledPalette"},
     {"device_ledSpeed"}},
    {"lighting mode 5",
     nullptr,
     4,
     {"device_ledBrightness", "device_ledSpeed", "device_ledPalette"},
     {"device_ledMode"}},
    {"every feature on, lighting mode 2",
     nullptr,
     1,
     {},
     {"device_eqPreset0", "device_clarityLevel", "device_magicMode0", "device_ledMode",
      "device_ledBrightness", "device_ledSpeed", "device_ledPalette"}},
};

// The opacity a control is drawn with on its page.
double drawnOpacity(QQuickItem* control, QQuickItem* page) {
    // Multiplies the opacities of the control and its ancestors up to, but not including, the
    // page. If the page is never reached, the walk stops at the root.
    double opacity = 1;
    for (QQuickItem* i = control; i && i != page; i = i->parentItem()) opacity *= i->opacity();
    return opacity;
}

TEST_F(DevicePage, ControlsAModeLeavesOutAreDrawnDimmedAndIgnoreClicks) {
    // An acting control must be enabled and drawn at exactly full opacity. An inert one must be
    // disabled and drawn below half.
    const auto expectActing = [&](const std::vector<const char*>& controls, bool acting) {
        for (const char* name : controls) {
            QQuickItem* control = item(name);
            ASSERT_NE(control, nullptr) << name;
            EXPECT_EQ(control->isEnabled(), acting) << name;
            if (acting)
                EXPECT_DOUBLE_EQ(drawnOpacity(control, page), 1.0) << name;
            else
                EXPECT_LT(drawnOpacity(control, page), 0.5) << name;
        }
    };
    // Every case first turns all four switches back on and sets its own mode. So no case depends
    // on what the previous one left.
    for (const InertCase& c : kInertCases) {
        SCOPED_TRACE(c.what);
        // As a profile would load them: the switches further down lie
        // outside the column's view.
        for (const char* on :
             {"device_eqSwitch", "device_claritySwitch", "device_magicSwitch", "device_ledSwitch"})
            item(on)->setProperty("isSelect", true);
        // The drop-down entry is the lighting mode minus one, so entry 1 is mode 2.
        call(item("device_ledMode"), "setCurIndex", {c.ledModeIndex});
        if (c.switchedOff) item(c.switchedOff)->setProperty("isSelect", false);
        // Lets the page's bindings apply the new switch and mode values before anything is
        // checked.
        settle();
        expectActing(c.inert, false);
        expectActing(c.acting, true);
        recorder.clear();
        // Clicking an inert EQ preset must send no band values. Only the EQ presets are clicked
        // here.
        for (const char* name : c.inert)
            if (QString(name).startsWith("device_eqPreset")) click(name);
        EXPECT_TRUE(recorder.callsTo("ui_set_eq_value").empty());
        // Mode cases turn no switch off, so there is nothing to turn back on.
        if (!c.switchedOff) continue;
        // Turning the switch back on must make the same controls act again.
        item(c.switchedOff)->setProperty("isSelect", true);
        settle();
        expectActing(c.inert, true);
    }
}

} // namespace
