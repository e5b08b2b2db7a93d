#include "i18n/translation.h"


#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "i18n/text_table.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "platform/resources.h"
#include "platform/utf.h"

namespace fu {

WCHAR DefaultFontName[kSettingTextUnits] = u"Arial";

namespace {

constexpr std::size_t kMaxPathUnits = kSettingTextUnits - 1;  // 259
constexpr DWORD kLanguageEnglish = 9;

struct TranslationPair {
  std::u16string source;
  std::u16string translation;
};

// Parallel arrays indexed by slot. A langId of 0 marks an empty slot, which FindSlot skips.
struct LanguageTable {
  int slotCount = 0;
  std::vector<DWORD> langIds;
  std::vector<DWORD> resourceIds;
};

// The public functions hold the mutex while they use the other members. The helpers in this
// namespace don't lock, so they must be called with it held; it is not recursive.
struct Localisation {
  std::mutex mutex;
  bool haveLanguageTable = false;
  LanguageTable languages;
  int selectedSlot = -1;
  // Append-only; a deque never moves its elements, so the texts handed out
  // keep their addresses.
  std::deque<TranslationPair> table;
  bool tableLoaded = false;
  std::uint32_t notTranslatedCounter = 1;
};

Localisation& State() {
  static Localisation state;
  return state;
}

std::size_t BoundedLength(const WCHAR* text, std::size_t max) {
  std::size_t n = 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

// The first slot that matches language (whole LANGID when the sublanguage
// byte is kept, else its low byte), or -1.
int FindSlot(const LanguageTable& table, DWORD language) {
  // With slot 2 holding 1033 (0x0409), language 9 has no high byte and matches on the low byte.
  // 0x0404 has one, so only a slot holding exactly 0x0404 matches.
  const bool whole = ((language >> 8) & 0xFF) != 0;
  for (int i = 0; i < table.slotCount; ++i) {
    const DWORD id = table.langIds[static_cast<std::size_t>(i)];
    if (id == 0) continue;
    if (whole ? id == language : (id & 0xFF) == language) return i;
  }
  return -1;
}

DWORD NormaliseLanguage(DWORD langId) {
  const DWORD primary = langId & 0xFF;
  const DWORD sub = (langId >> 8) & 0xFF;
  DWORD kept = 0;
  switch (primary) {
    case 0x04:  // Chinese: the traditional group keeps its byte
      // 0x0C04 becomes 0x0404, while 2052 (0x0804) loses its high byte and becomes 4.
      kept = (sub == 0x04 || sub == 0x0C || sub == 0x14 || sub == 0x7C) ? 0x04 : 0;
      break;
    case 0x0C:  // French
      kept = sub == 0x0C ? 0x0C : 0;
      break;
    case 0x16:  // Portuguese
      kept = sub == 0x08 ? 0x08 : 0;
      break;
    default:
      break;
  }
  return kept * 256 + primary;
}

// The supplementary table of a built-in table: the texts the program shows
// beyond those of the built-in tables, looked up after them.
constexpr DWORD kSupplementOffset = 100;

void AppendTable(Localisation& state, DWORD id) {
  char name[16];
  std::snprintf(name, sizeof name, "#%u", static_cast<unsigned>(id));
  std::u16string wideName(name, name + std::strlen(name));
  const HMODULE self = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(self, wideName.c_str(), u"TEXTFILE");
  if (resource == nullptr) return;
  const DWORD size = SizeofResource(self, resource);
  const void* data = LockResource(LoadResource(self, resource));
  if (data == nullptr) return;
  for (TextPair& pair : ParseTextTable(data, size)) {
    state.table.push_back(TranslationPair{std::move(pair.source), std::move(pair.translation)});
  }
}

void LoadTable(Localisation& state) {
  state.tableLoaded = true;
  if (state.selectedSlot < 0) return;
  const DWORD id = state.languages.resourceIds[static_cast<std::size_t>(state.selectedSlot)];
  AppendTable(state, id);
  // Pairs of the built-in table come first, so they win.
  if (id != 0) AppendTable(state, id + kSupplementOffset);
}

// TranslateText recognises an untranslated pair by the words "NOT TRANSLATED YET", so this wording
// and its search must stay the same.
std::u16string Marker(std::uint32_t number) {
  char text[48];
  std::snprintf(text, sizeof text, "[%d] NOT TRANSLATED YET\n", static_cast<int>(number));
  return std::u16string(text, text + std::strlen(text));
}

void AppendUtf16Le(std::vector<std::uint8_t>& out, const std::u16string& text) {
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// The log file: the install directory followed by the log file name of the
// current language. Empty when the path would be longer than 259 units.
std::u16string LogPath() {
  std::u16string path(InstallDir, BoundedLength(InstallDir, kSettingTextUnits));
  if (const LanguageEntry* entry = LanguageEntryFor(CurrentLanguage)) {
    path.append(entry->translationFile, BoundedLength(entry->translationFile, kSettingTextUnits));
  }
  // 259 units leave room for the terminator within 260.
  if (path.size() > kMaxPathUnits) return {};
  return path;
}

// Appends one record: the encoded text, CR LF, the marker, CR LF. Opens the
// file if it exists, else creates it. Any failure writes nothing more.
void WriteLogRecord(const TranslationPair& record) {
  const std::u16string path = LogPath();
  if (path.empty()) return;
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Tried first because CREATE_ALWAYS would empty an existing log.
  HANDLE file = CreateFileW(path.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    file = CreateFileW(path.c_str(), kAccess, kShare, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return;

  std::vector<std::uint8_t> bytes;
  // Encoding turns the text's own CR and LF into markers, so the record's source stays on one
  // line.
  AppendUtf16Le(bytes, EncodeTextMarkers(record.source));
  AppendUtf16Le(bytes, u"\r\n");
  // Written unencoded: the marker's final LF has no CR before it, so ParseTextTable would drop it
  // and end the line at the CR LF that follows.
  AppendUtf16Le(bytes, record.translation);
  AppendUtf16Le(bytes, u"\r\n");
  if (SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER) {
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  CloseHandle(file);
}

}  // namespace

bool InitLanguageTable(int slotCount) {
  Localisation& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (state.haveLanguageTable || slotCount < 0) return false;
  try {
    // Built aside and moved in when complete, so running out of memory leaves the state as it was
    // and a later call may try again.
    LanguageTable table;
    table.langIds.assign(static_cast<std::size_t>(slotCount), 0);
    table.resourceIds.assign(static_cast<std::size_t>(slotCount), 0);
    table.slotCount = slotCount;
    state.languages = std::move(table);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  state.haveLanguageTable = true;
  return true;
}

bool SetLanguageSlot(int slot, DWORD langId, DWORD resourceId) {
  Localisation& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (!state.haveLanguageTable || slot < 0 || slot >= state.languages.slotCount) return false;
  state.languages.langIds[static_cast<std::size_t>(slot)] = langId;
  state.languages.resourceIds[static_cast<std::size_t>(slot)] = resourceId;
  return true;
}

void SelectLanguage() {
  Localisation& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  const DWORD langId = CurrentLanguage != 0 ? CurrentLanguage : GetUserDefaultLangID();
  // Stored even when there are no slots, since the log name and the font are also looked up by
  // this value.
  CurrentLanguage = NormaliseLanguage(langId);
  if (state.languages.slotCount == 0) return;
  int slot = FindSlot(state.languages, CurrentLanguage);
  // For example 0x0407 becomes 7; without a slot for it the language becomes 9 and English is
  // searched. If that fails too, the slot is -1 and no table is loaded.
  if (slot < 0) {
    CurrentLanguage = kLanguageEnglish;
    slot = FindSlot(state.languages, CurrentLanguage);
  }
  state.selectedSlot = slot;
}

int SelectedLanguageSlot() {
  Localisation& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.selectedSlot;
}

// Searches the pairs in order, so the first of two equal sources wins. The lock is held through
// the log write, which keeps marker numbers and log records in the same order across threads.
LPCWSTR TranslateText(LPCWSTR text) {
  if (text == nullptr) text = u"";
  Localisation& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (!state.tableLoaded) LoadTable(state);

  for (const TranslationPair& pair : state.table) {
    if (pair.source == text) {
      // Covers pairs added by earlier misses as well as table lines that still carry the marker.
      // Neither is logged here, so a text is logged at most once, on its first miss.
      if (pair.translation.find(u"NOT TRANSLATED YET") != std::u16string::npos) {
        return TranslationMode == 0 ? pair.source.c_str() : pair.translation.c_str();
      }
      return pair.translation.c_str();
    }
  }

  // Added in normal mode too: the caller gets the stored copy, which outlives its own buffer, and
  // the text uses up a number.
  state.table.push_back(TranslationPair{std::u16string(text), Marker(state.notTranslatedCounter)});
  ++state.notTranslatedCounter;
  const TranslationPair& record = state.table.back();
  if (TranslationMode == 0) return record.source.c_str();
  WriteLogRecord(record);
  return record.translation.c_str();
}

void ApplyTranslationFont() {
  std::lock_guard<std::mutex> guard(State().mutex);
  // Clearing first supplies the terminator, as at most 259 of the 260 units are copied below.
  // Without an entry the name stays empty.
  std::memset(DefaultFontName, 0, sizeof DefaultFontName);
  if (const LanguageEntry* entry = LanguageEntryFor(CurrentLanguage)) {
    const std::size_t n = BoundedLength(entry->defaultFont, kSettingTextUnits - 1);
    std::memcpy(DefaultFontName, entry->defaultFont, n * sizeof(WCHAR));
  }
}

// Leaves the settings store alone; CurrentLanguage and TranslationMode need
// ResetSettingsStoreForTesting.
void ResetLocalisationForTesting() {
  Localisation& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.haveLanguageTable = false;
  state.languages = LanguageTable{};
  state.selectedSlot = -1;
  state.table.clear();
  state.tableLoaded = false;
  state.notTranslatedCounter = 1;
  std::memset(DefaultFontName, 0, sizeof DefaultFontName);
  std::u16string arial = u"Arial";
  std::memcpy(DefaultFontName, arial.data(), arial.size() * sizeof(WCHAR));
}

}  // namespace fu
