#pragma once
// The global key monitor: an active event tap serviced by its own thread,
// the bindings it matches events against, the queue the host drains, and the
// key-code tables the host builds its binding text with.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace korvi::ax {

// One registered shortcut: a key chord (key code with an exact modifier set)
// or a modifier-only binding (a modifier key pressed on its own).
struct KRKeyBinding {
  int32_t id = 0;  // 1 to 8388606
  bool isModifier = false;
  int64_t keyCode = 0;  // 0 to 255
  uint32_t mods = 0;    // Command 1, Control 2, Option 4, Shift 8; 0 for modifier-only
  bool operator==(const KRKeyBinding&) const = default;
};

// A modifier key: its family's event flag, and the device-dependent flag that
// tells the left key from the right one (0 when there is none).
struct KRModifierKey {
  int64_t keyCode = 0;
  uint64_t family = 0;
  uint64_t deviceBit = 0;
};

inline constexpr std::array<KRModifierKey, 9> krModifierKeys{{
    {55, 0x100000, 0x8},   // left Command
    {54, 0x100000, 0x10},  // right Command
    {56, 0x20000, 0x2},    // left Shift
    {60, 0x20000, 0x4},    // right Shift
    {59, 0x40000, 0x1},    // left Control
    {62, 0x40000, 0x2000}, // right Control
    {58, 0x80000, 0x20},   // left Option
    {61, 0x80000, 0x40},   // right Option
    {63, 0x800000, 0x0},   // fn
}};

// Whether the key code is one of the nine modifier keys the monitor follows
// (Caps Lock, 57, is not).
constexpr bool isModifierKeyCode(int64_t keyCode) {
  for (const KRModifierKey& key : krModifierKeys) {
    if (key.keyCode == keyCode) return true;
  }
  return false;
}

// Kinds of queue entries; an entry is kind + value * 256.
enum class KeyEventKind : int32_t {
  down = 1,
  up = 2,
  interrupted = 3,
  loneModifierTap = 4,
};

inline constexpr int32_t kKeyQueueCapacity = 512;

// A set of modifier key codes (all between 54 and 63), as bits.
struct ModifierKeySet {
  uint16_t bits = 0;
  void add(int64_t keyCode) { bits = static_cast<uint16_t>(bits | (1u << (keyCode - 54))); }
  bool contains(int64_t keyCode) const {
    return keyCode >= 54 && keyCode <= 63 && (bits & (1u << (keyCode - 54))) != 0;
  }
  int size() const { return __builtin_popcount(bits); }
};

// Modifier set of an event's flags (Caps Lock and fn never count).
uint32_t krEventMods(uint64_t flags);
// Modifier keys down after a flags-changed event for the key that changed.
ModifierKeySet krModifiersDown(uint64_t flags, int64_t changedKeyCode);
// The tap's callback: runs on the monitor thread for every event it sees.
TapVerdict krKeyTapCallback(const TapEvent& event);

// The exports' bodies (keymon_exports.cpp adds the C boundary).
bool startKeyMonitor();
void stopKeyMonitor();
bool isKeyMonitorRunning();
void setKeyCapture(bool enabled);
int32_t drainKeyEvents(int32_t* buffer, int32_t capacity);

// Binding text: records separated by ";", fields by ":", empty pieces
// dropped; invalid records are skipped.
std::vector<KRKeyBinding> parseBindings(std::string_view text);
// Replaces the bindings and forgets any held chord or modifier binding.
void installBindings(std::vector<KRKeyBinding> bindings);

// Key-code tables, looked up by the exact text.
std::optional<int64_t> namedKeyCode(std::string_view lowerCaseName);
std::optional<int64_t> ansiKeyCode(std::string_view upperCaseCharacter);
bool isKeypadKeyCode(int64_t keyCode);
// The lowest non-keypad key code from 0 to 127 whose unshifted characters,
// upper-cased and in NFC, are the target (upper-cased, NFC); -1 for none or
// without layout data.
int64_t krLayoutKeyCode(std::u16string_view upperCaseTarget, const KeyboardLayout* layout);
// The key code for a key name or one character, or -1.
int32_t keyCodeOf(std::u16string_view key);

}  // namespace korvi::ax
