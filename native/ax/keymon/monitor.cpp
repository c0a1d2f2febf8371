// The key monitor: its process-wide state under one lock, the tap callback,
// the monitor thread with its own run loop, and the queue the host drains.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "keymon/keymon.h"

namespace korvi::ax {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartWait = std::chrono::milliseconds(2000);
constexpr auto kStopWait = std::chrono::milliseconds(1000);
constexpr std::string_view kMonitorThreadName = "Korvi key monitor";

constexpr uint64_t kTapEventMask = (uint64_t{1} << kEventKeyDown) | (uint64_t{1} << kEventKeyUp) |
                                   (uint64_t{1} << kEventFlagsChanged) | (uint64_t{1} << kEventLeftMouseDown) |
                                   (uint64_t{1} << kEventRightMouseDown) |
                                   (uint64_t{1} << kEventOtherMouseDown);

// A counting semaphore with a bounded wait.
class Semaphore {
 public:
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    available_.notify_one();
  }
  // False when nothing was released before the deadline.
  bool acquireUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!available_.wait_until(lock, deadline, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  int64_t count_ = 0;
};

// Everything the monitor keeps, guarded by krKeyLock.
struct KeyMonitorState {
  std::mutex krKeyLock;
  std::shared_ptr<EventTap> krTap;  // present exactly while the monitor runs
  std::shared_ptr<RunLoop> krTapRunLoop;
  bool krTapStarting = false;
  bool krTapStartOK = false;
  Semaphore krTapStopped;  // signalled by the monitor thread after tear-down
  std::vector<KRKeyBinding> krKeyBindings;
  bool krKeyCapture = false;
  int32_t krHeldKeyBinding = 0;  // chord whose key is held down
  int64_t krHeldKeyCode = -1;
  int64_t krModCandidate = -1;  // modifier that went down alone
  bool krModCandidateClean = false;
  int32_t krModBindingDown = 0;  // modifier-only binding that is down
  bool krModBindingDirty = false;
  std::array<int32_t, kKeyQueueCapacity> krKeyQueue{};
  // Serialises telling the desktop the chord keys, so the newest set is the
  // last one told. Taken before krKeyLock, never inside it.
  std::mutex interestLock;
  int32_t krKeyQueueHead = 0;
  int32_t krKeyQueueCount = 0;
};

// Never destroyed: the monitor thread may outlive static destruction.
KeyMonitorState& keyMonitor() {
  static KeyMonitorState* state = new KeyMonitorState();
  return *state;
}

// Caller holds krKeyLock.
void krKeyEmit(KeyMonitorState& m, KeyEventKind kind, int32_t value) {
  if (m.krKeyQueueCount == kKeyQueueCapacity) {
    m.krKeyQueueHead = (m.krKeyQueueHead + 1) % kKeyQueueCapacity;
    m.krKeyQueueCount = kKeyQueueCapacity - 1;
  }
  // Values are at most 8388606, so the entry fits 32 bits.
  m.krKeyQueue[(m.krKeyQueueHead + m.krKeyQueueCount) % kKeyQueueCapacity] =
      static_cast<int32_t>(static_cast<uint32_t>(value) * 256u + static_cast<uint32_t>(kind));
  ++m.krKeyQueueCount;
}

// Something other than a lone modifier happened. Caller holds krKeyLock.
void interruption(KeyMonitorState& m) {
  m.krModCandidateClean = false;
  if (m.krModBindingDown != 0 && !m.krModBindingDirty) {
    m.krModBindingDirty = true;
    krKeyEmit(m, KeyEventKind::interrupted, m.krModBindingDown);
  }
}

TapVerdict keyDown(KeyMonitorState& m, const TapEvent& event) {
  const int64_t key = event.keyCode;
  if (m.krHeldKeyBinding != 0 && key == m.krHeldKeyCode) return TapVerdict::swallow;
  interruption(m);
  if (event.autorepeat != 0) return TapVerdict::pass;
  const uint32_t mods = krEventMods(event.flags);
  for (const KRKeyBinding& binding : m.krKeyBindings) {
    if (!binding.isModifier && binding.keyCode == key && binding.mods == mods) {
      m.krHeldKeyBinding = binding.id;
      m.krHeldKeyCode = key;
      krKeyEmit(m, KeyEventKind::down, binding.id);
      return TapVerdict::swallow;
    }
  }
  return TapVerdict::pass;
}

TapVerdict keyUp(KeyMonitorState& m, const TapEvent& event) {
  if (m.krHeldKeyBinding == 0 || event.keyCode != m.krHeldKeyCode) return TapVerdict::pass;
  krKeyEmit(m, KeyEventKind::up, m.krHeldKeyBinding);
  m.krHeldKeyBinding = 0;
  m.krHeldKeyCode = -1;
  return TapVerdict::swallow;
}

void flagsChanged(KeyMonitorState& m, const TapEvent& event) {
  const int64_t key = event.keyCode;
  if (!isModifierKeyCode(key)) return;
  const ModifierKeySet down = krModifiersDown(event.flags, key);
  if (!down.contains(key)) {  // the key went up
    if (key == m.krModCandidate) {
      if (m.krModCandidateClean && m.krKeyCapture) {
        krKeyEmit(m, KeyEventKind::loneModifierTap, static_cast<int32_t>(key));
      }
      if (m.krModBindingDown != 0) {
        krKeyEmit(m, KeyEventKind::up, m.krModBindingDown);
        m.krModBindingDown = 0;
      }
      m.krModCandidate = -1;
      m.krModCandidateClean = false;
    }
    return;
  }
  if (down.size() == 1) {
    m.krModCandidate = key;
    m.krModCandidateClean = true;
    for (const KRKeyBinding& binding : m.krKeyBindings) {
      if (binding.isModifier && binding.keyCode == key) {
        m.krModBindingDown = binding.id;
        m.krModBindingDirty = false;
        krKeyEmit(m, KeyEventKind::down, binding.id);
        break;
      }
    }
    return;
  }
  interruption(m);
}

// Linux keeps 15 bytes of a thread's name.
void nameThisThread(std::string_view name) {
  const std::string shortName(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortName.c_str());
}

// The key codes of chord bindings: the keys the tap must be able to swallow.
// Caller holds krKeyLock.
std::vector<uint16_t> chordKeyCodes(const KeyMonitorState& m) {
  std::vector<uint16_t> keys;
  for (const KRKeyBinding& binding : m.krKeyBindings) {
    const auto key = static_cast<uint16_t>(binding.keyCode);
    if (!binding.isModifier && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

// Tells the running tap the keys of the current chord bindings.
void updateKeyInterest(KeyMonitorState& m) {
  std::lock_guard interest(m.interestLock);
  std::shared_ptr<EventTap> tap;
  std::vector<uint16_t> keys;
  {
    std::lock_guard lock(m.krKeyLock);
    tap = m.krTap;
    if (tap) keys = chordKeyCodes(m);
  }
  // Outside krKeyLock: the desktop may wait for the window system.
  if (tap) platform().setEventTapKeyInterest(tap, keys);
}

void monitorThread(std::shared_ptr<Semaphore> started) {
  nameThisThread(kMonitorThreadName);
  KeyMonitorState& m = keyMonitor();
  Platform& p = platform();
  std::shared_ptr<EventTap> tap = p.createEventTap(kTapEventMask, krKeyTapCallback);
  std::shared_ptr<RunLoop> loop = p.currentRunLoop();
  std::vector<uint16_t> keys;
  {
    std::lock_guard lock(m.krKeyLock);
    keys = chordKeyCodes(m);
  }
  if (!tap || !p.setEventTapKeyInterest(tap, keys) || !p.addEventTapToRunLoop(tap, loop)) {
    if (tap) p.invalidateEventTap(tap);  // nothing stays installed
    {
      std::lock_guard lock(m.krKeyLock);
      m.krTapStarting = false;
    }
    started->release();
    return;
  }
  p.setEventTapEnabled(tap, true);
  {
    std::lock_guard lock(m.krKeyLock);
    m.krTap = tap;
    m.krTapRunLoop = loop;
    m.krTapStarting = false;
    m.krTapStartOK = true;
    m.krModCandidate = -1;
    m.krModBindingDown = 0;
    m.krHeldKeyBinding = 0;
    m.krHeldKeyCode = -1;
  }
  // Bindings installed while the tap was being made count too.
  updateKeyInterest(m);
  started->release();
  p.runCurrentRunLoop();
  p.setEventTapEnabled(tap, false);
  p.removeEventTapFromRunLoop(tap, loop);
  p.invalidateEventTap(tap);
  {
    std::lock_guard lock(m.krKeyLock);
    m.krTap.reset();
    m.krTapRunLoop.reset();
  }
  m.krTapStopped.release();
}

}  // namespace

uint32_t krEventMods(uint64_t flags) {
  uint32_t mods = 0;
  if (flags & kFlagCommand) mods |= 1;
  if (flags & kFlagControl) mods |= 2;
  if (flags & kFlagOption) mods |= 4;
  if (flags & kFlagShift) mods |= 8;
  return mods;
}

ModifierKeySet krModifiersDown(uint64_t flags, int64_t changedKeyCode) {
  ModifierKeySet down;
  if (flags & kFlagSecondaryFn) down.add(63);
  for (uint64_t family : {kFlagCommand, kFlagShift, kFlagControl, kFlagOption}) {
    if ((flags & family) == 0) continue;
    bool sideKnown = false;
    for (const KRModifierKey& key : krModifierKeys) {
      if (key.family == family && key.deviceBit != 0 && (flags & key.deviceBit) != 0) {
        down.add(key.keyCode);
        sideKnown = true;
      }
    }
    if (sideKnown) continue;
    // No side is known: the key that changed if it belongs here, else the left key.
    int64_t fallback = -1;
    for (const KRModifierKey& key : krModifierKeys) {
      if (key.family != family) continue;
      if (fallback < 0) fallback = key.keyCode;
      if (key.keyCode == changedKeyCode) fallback = changedKeyCode;
    }
    down.add(fallback);
  }
  return down;
}

TapVerdict krKeyTapCallback(const TapEvent& event) {
  KeyMonitorState& m = keyMonitor();
  if (event.type == kEventTapDisabledByTimeout || event.type == kEventTapDisabledByUserInput) {
    std::shared_ptr<EventTap> tap;
    {
      std::lock_guard lock(m.krKeyLock);
      tap = m.krTap;
    }
    if (tap) platform().setEventTapEnabled(tap, true);
    return TapVerdict::pass;
  }
  std::lock_guard lock(m.krKeyLock);
  switch (event.type) {
    case kEventKeyDown:
      return keyDown(m, event);
    case kEventKeyUp:
      return keyUp(m, event);
    case kEventFlagsChanged:
      flagsChanged(m, event);
      return TapVerdict::pass;
    case kEventLeftMouseDown:
    case kEventRightMouseDown:
    case kEventOtherMouseDown:
      interruption(m);
      return TapVerdict::pass;
    default:
      return TapVerdict::pass;
  }
}

void installBindings(std::vector<KRKeyBinding> bindings) {
  KeyMonitorState& m = keyMonitor();
  {
    std::lock_guard lock(m.krKeyLock);
    m.krKeyBindings.swap(bindings);
    m.krModBindingDown = 0;
    m.krHeldKeyBinding = 0;
    m.krHeldKeyCode = -1;
  }
  // The running tap learns the new chord keys.
  updateKeyInterest(m);
  // The old list is freed after the lock is released.
  bindings.clear();
}

bool startKeyMonitor() {
  KeyMonitorState& m = keyMonitor();
  {
    std::lock_guard lock(m.krKeyLock);
    if (m.krTap || m.krTapStarting) return m.krTap != nullptr;
    m.krTapStarting = true;
    m.krTapStartOK = false;
  }
  auto started = std::make_shared<Semaphore>();
  try {
    std::thread(monitorThread, started).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(m.krKeyLock);
    m.krTapStarting = false;
    return false;
  }
  if (!started->acquireUntil(Clock::now() + kStartWait)) return false;
  std::lock_guard lock(m.krKeyLock);
  return m.krTapStartOK;
}

void stopKeyMonitor() {
  KeyMonitorState& m = keyMonitor();
  std::shared_ptr<EventTap> tap;
  std::shared_ptr<RunLoop> loop;
  {
    std::lock_guard lock(m.krKeyLock);
    tap = m.krTap;
    loop = m.krTapRunLoop;
  }
  if (!tap || !loop) return;
  Platform& p = platform();
  p.setEventTapEnabled(tap, false);
  p.stopRunLoop(loop);
  p.wakeUpRunLoop(loop);
  // A signal left over from an earlier stop that gave up waiting must not end
  // this wait early: wait until this tap is the one torn down.
  const auto deadline = Clock::now() + kStopWait;
  for (;;) {
    {
      std::lock_guard lock(m.krKeyLock);
      if (m.krTap != tap) break;
    }
    if (!m.krTapStopped.acquireUntil(deadline)) break;
  }
  std::lock_guard lock(m.krKeyLock);
  m.krKeyQueueHead = 0;
  m.krKeyQueueCount = 0;
}

bool isKeyMonitorRunning() {
  KeyMonitorState& m = keyMonitor();
  std::lock_guard lock(m.krKeyLock);
  return m.krTap != nullptr;
}

void setKeyCapture(bool enabled) {
  KeyMonitorState& m = keyMonitor();
  std::lock_guard lock(m.krKeyLock);
  m.krKeyCapture = enabled;
}

int32_t drainKeyEvents(int32_t* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity < 1) return 0;
  KeyMonitorState& m = keyMonitor();
  std::lock_guard lock(m.krKeyLock);
  const int32_t n = std::min(m.krKeyQueueCount, capacity);
  // The n oldest entries, in at most two runs of the ring.
  const int32_t first = std::min(n, kKeyQueueCapacity - m.krKeyQueueHead);
  std::memcpy(buffer, m.krKeyQueue.data() + m.krKeyQueueHead, sizeof(int32_t) * static_cast<size_t>(first));
  std::memcpy(buffer + first, m.krKeyQueue.data(), sizeof(int32_t) * static_cast<size_t>(n - first));
  m.krKeyQueueHead = (m.krKeyQueueHead + n) % kKeyQueueCapacity;
  m.krKeyQueueCount -= n;
  return n;
}

}  // namespace korvi::ax
