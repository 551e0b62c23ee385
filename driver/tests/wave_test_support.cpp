/*
 * Supports the wave miniport tests. It builds attribute-list bytes and implements the scripted
 * engine's client interface, which logs each call into `calls`, fails the step named in
 * `failStep`, and hands out records it owns. It also runs the fixture's lifecycle: SetUp makes the
 * HAL, MakeEndpoint lists an engine with it, InitMiniport binds a miniport to the counting port,
 * and OpenStream creates the stream. TearDown releases these in reverse and checks that the port's
 * reference count is back to one.
 */
#include "wave_test_support.h"

#include "driver/common/interface_ids.h"

#include <algorithm>

namespace wave_test {

std::vector<std::uint8_t> AttributeList(const std::vector<AttributeEntry>& entries,
                                        std::uint32_t listSize, std::uint32_t count) {
    // The list starts with sizeof(MultipleItem) zero bytes. The head is written over them only
    // after every entry is appended, so the true size is known by then.
    std::vector<std::uint8_t> list(sizeof(ks::MultipleItem));
    for (const AttributeEntry& entry : entries) {
        ks::AudioSignalProcessingModeAttribute attribute{};
        // Each entry always takes sizeof(attribute) bytes in the list. A different `entry.size`
        // only changes what its header claims.
        attribute.AttributeHeader.Size = entry.size;
        attribute.AttributeHeader.Attribute = entry.id;
        attribute.SignalProcessingMode = entry.mode;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&attribute);
        list.insert(list.end(), bytes, bytes + sizeof(attribute));
    }
    // A listSize of 0 means the true byte count, and a count of ~0u means the number of entries,
    // so tests can forge a head that disagrees with the body. For example, two entries with
    // defaults give size sizeof(MultipleItem) + 2 * sizeof(attribute) and count 2.
    ks::MultipleItem head{listSize != 0 ? listSize : static_cast<std::uint32_t>(list.size()),
                          count != ~0u ? count : static_cast<std::uint32_t>(entries.size())};
    std::memcpy(list.data(), &head, sizeof(head));
    return list;
}

// The null check comes before any match. Only the two USB stream interfaces are answered here, and
// every other id goes to the base engine.
NTSTATUS CScriptedEngine::NonDelegatingQueryInterface(const kernel::Guid& id, void** object) {
    if (object == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    if (IsEqualId(id, IID_IUsbStreamControl))
        return ReturnInterface(static_cast<IUsbStreamControl*>(this), object);
    if (IsEqualId(id, IID_IUsbStreamDrm))
        return ReturnInterface(static_cast<IUsbStreamDrm*>(this), object);
    return CStreamEngine::NonDelegatingQueryInterface(id, object);
}

NTSTATUS CScriptedEngine::RegisterClient(std::uint32_t priority,
                                         const ks::WaveFormatExtensible* format,
                                         std::uint32_t valueA, std::uint32_t valueB,
                                         kernel::CallbackFunction callback, void* context,
                                         UsbStreamClientRecord** record) {
    // The call is logged before the failure check, so a failed registration still shows in
    // `calls`.
    calls.push_back("register " + std::to_string(priority) + " " + std::to_string(valueA) + " " +
                    std::to_string(valueB));
    if (failStep == "register") return kernel::STATUS_UNSUCCESSFUL;
    // The record comes from Foreign, which already sets Active to 1. It is then remembered as
    // `own` so that Client() returns the stream's own record.
    UsbStreamClientRecord* made = Foreign(*format);
    made->Priority = priority;
    made->ValueA = valueA;
    made->ValueB = valueB;
    own = made;
    // The registration is keyed by the record's RegistrationHandle, which is what UnregisterClient
    // matches and what Send delivers to.
    registrations.push_back({made->RegistrationHandle, callback, context});
    *record = made;
    return STATUS_SUCCESS;
}

NTSTATUS CScriptedEngine::UnregisterClient(const void* handle) {
    calls.push_back("unregister");
    // Only the callback entry is dropped. The record stays owned by `records`, so pointers handed
    // out stay valid for the engine's lifetime.
    std::erase_if(registrations, [&](const Registration& r) { return r.handle == handle; });
    return STATUS_SUCCESS;
}

NTSTATUS CScriptedEngine::OpenClient(const void*, std::uint32_t* valueA, std::uint32_t* valueB,
                                     std::uint32_t* frameValue) {
    calls.push_back("open");
    // On success, the test's runningA, runningB and frame are reported.
    if (failStep == "open") return kernel::STATUS_UNSUCCESSFUL;
    *valueA = runningA;
    *valueB = runningB;
    *frameValue = frame;
    return STATUS_SUCCESS;
}

NTSTATUS CScriptedEngine::StartClient(const void*, std::uint32_t startFrame, std::uint32_t* valueA,
                                      std::uint32_t* valueB, IDspNode*) {
    calls.push_back("start " + std::to_string(startFrame));
    if (failStep == "start") return kernel::STATUS_UNSUCCESSFUL;
    *valueA = runningA;
    *valueB = runningB;
    // Marks Client(), the record registered last, rather than looking up the handle.
    Client()->Active = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CScriptedEngine::StopClient(const void*, IDspNode*) {
    calls.push_back("stop");
    Client()->Active = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CScriptedEngine::CloseClient(const void*, bool* kept) {
    // Reports the record as still listed, as the real engine does when relisting succeeds.
    if (kept != nullptr) *kept = true;
    calls.push_back("close");
    return STATUS_SUCCESS;
}

UsbStreamClientRecord* CScriptedEngine::Foreign(const ks::WaveFormatExtensible& format) {
    auto record = std::make_unique<UsbStreamClientRecord>();
    // The record is zeroed before its fields are set. Each record gets its own heap int, whose
    // address serves as a distinct registration handle.
    std::memset(record.get(), 0, sizeof(UsbStreamClientRecord));
    handles.push_back(std::make_unique<int>(0));
    record->RegistrationHandle = handles.back().get();
    record->Format = format;
    record->Active = 1;
    records.push_back(std::move(record));
    return records.back().get();
}

void CScriptedEngine::Send(UsbStreamClientRecord* client, std::uintptr_t code, std::uintptr_t a1,
                           std::uintptr_t a2) {
    StreamMessage message{client, code, a1, a2};
    // The loop walks a copy, so a callback that unregisters during dispatch does not disturb the
    // iteration.
    for (const Registration& registration : std::vector<Registration>(registrations))
        registration.callback(registration.context, &message, nullptr);
}

void WaveTest::SetUp() {
    hal = Make<CListingHal>();
    // ASSERT returns from SetUp on failure, leaving `hal` set for TearDown to release.
    ASSERT_EQ(hal->Init(nullptr, nullptr, nullptr, nullptr), STATUS_SUCCESS);
}

void WaveTest::TearDown() {
    // The stream objects go before the miniport, and the miniport before the engine and HAL. A
    // final count of 1 means every reference the miniport took on the port was given back.
    CloseStream();
    ReleaseMiniport();
    if (engine != nullptr) engine->NonDelegatingRelease();
    if (hal != nullptr) hal->NonDelegatingRelease();
    engine = nullptr;
    hal = nullptr;
    EXPECT_EQ(port.references.load(), 1u);
}

void WaveTest::MakeEndpoint(std::uint32_t direction,
                            const std::vector<ks::WaveFormatExtensible>& formats,
                            const char16_t* name) {
    engine = Make<CScriptedEngine>();
    ASSERT_EQ(engine->Init(direction), STATUS_SUCCESS);
    // Formats are added in order, and the first failing one ends MakeEndpoint through ASSERT.
    for (const auto& format : formats) ASSERT_EQ(engine->AddFormat(&format), STATUS_SUCCESS);
    ASSERT_EQ(engine->SetName(name), STATUS_SUCCESS);
    ASSERT_EQ(hal->AddEndpoint(engine), STATUS_SUCCESS);
}

NTSTATUS WaveTest::InitMiniport() {
    kernel::IUnknown* unknown = nullptr;
    NTSTATUS status = CreateWaveMiniport(&unknown, portcls::CLSID_PortWaveCyclic, nullptr,
                                         kernel::PoolType::NonPagedNx, 0);
    if (!kernel::succeeded(status)) return status;
    void* face = nullptr;
    // The created object's reference is dropped right after the query, leaving only the queried
    // one, which ReleaseMiniport gives back.
    EXPECT_EQ(unknown->QueryInterface(portcls::IID_IMiniportWaveCyclic, &face), STATUS_SUCCESS);
    unknown->Release();
    // The cast goes through the IMiniportWaveCyclic pointer that QueryInterface returned before
    // reaching the class.
    miniport = static_cast<CWaveMiniport*>(static_cast<portcls::IMiniportWaveCyclic*>(face));
    return miniport->Init(adapter(), nullptr, &port);
}

void WaveTest::ReleaseMiniport() {
    if (miniport != nullptr) static_cast<portcls::IMiniportWaveCyclic*>(miniport)->Release();
    miniport = nullptr;
}

NTSTATUS WaveTest::OpenStream(const FormatBlock& format) {
    // Needs MakeEndpoint and InitMiniport first. The capture flag is true for every direction
    // other than render.
    return miniport->NewStream(&stream, nullptr, kernel::PoolType::NonPagedNx, WaveStreamingPin,
                               engine->GetDirection() != EngineDirectionRender, format.get(), &dma,
                               &group);
}

void WaveTest::CloseStream() {
    // The null checks let this run after a failed or absent OpenStream, as TearDown does. Clearing
    // the pointers makes a second call do nothing.
    if (group != nullptr) group->Release();
    if (dma != nullptr) dma->Release();
    if (stream != nullptr) stream->Release();
    group = nullptr;
    dma = nullptr;
    stream = nullptr;
}

} // namespace wave_test
