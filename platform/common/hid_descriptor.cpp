/*
 * Turns a HID report descriptor into capability lists, report lengths and the usage of the first
 * collection. ParseHidReportDescriptor clears the result and lets a fresh Parser walk the items
 * once. Run gathers global and local items as state, and AddMain combines that state into
 * capabilities at each Input, Output or Feature item, so the order of items decides their meaning.
 * Lengths and counts are filled in after the last item, and a descriptor that fails to parse
 * leaves an empty result.
 */
#include "common/hid_descriptor.h"

#include <algorithm>
#include <map>
#include <utility>

namespace fu {
namespace {

constexpr std::size_t kMaxCapsPerKind = 1024;
constexpr int kMaxStackDepth = 16;
constexpr int kMaxCollectionDepth = 32;
// At the limit the data takes 65534 bytes, and the report ID byte added in Run makes 65535, the
// largest USHORT.
constexpr std::uint64_t kMaxReportBits = 0xFFFEull * 8;  // report length fits 16 bits

// State that carries over from one main item to the next; Push and Pop save and restore all of it
// together.
struct Globals {
  std::uint16_t usagePage = 0;
  std::int32_t logicalMin = 0;
  std::int32_t logicalMax = 0;
  std::int32_t physicalMin = 0;
  std::int32_t physicalMax = 0;
  std::uint32_t unitExponent = 0;
  std::uint32_t unit = 0;
  std::uint32_t reportSize = 0;
  std::uint32_t reportId = 0;
  std::uint32_t reportCount = 0;
};

// State that describes only the next main item; Run resets it after each one.
struct Locals {
  std::vector<std::uint32_t> usages;  // extended: page in the high 16 bits when given
  std::uint32_t usageMin = 0;
  std::uint32_t usageMax = 0;
  bool haveMin = false;
  bool haveMax = false;
};

// Assembles little-endian bytes: 34 12 gives 0x1234. Size 0 gives 0, the value of an item without
// data.
std::uint32_t Unsigned(const std::uint8_t* p, int size) {
  std::uint32_t v = 0;
  for (int i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

// The item's size decides the sign: FF in one byte is -1, while FF 00 in two bytes is 255.
std::int32_t Signed(const std::uint8_t* p, int size) {
  const std::uint32_t v = Unsigned(p, size);
  switch (size) {
    case 1: return static_cast<std::int8_t>(v);
    case 2: return static_cast<std::int16_t>(v);
    case 4: return static_cast<std::int32_t>(v);
    default: return 0;
  }
}

// The result also indexes the per-kind arrays, so callers must rule out -1 first.
int KindOfMainTag(int tag) {
  switch (tag) {
    case 0x8: return HidP_Input;
    case 0x9: return HidP_Output;
    case 0xB: return HidP_Feature;
    default: return -1;
  }
}

struct Parser {
  HidParsedDescriptor* out = nullptr;
  Globals g;
  std::vector<Globals> stack;
  Locals l;
  struct Collection {
    USHORT index;
    USAGE usage;
    USAGE usagePage;
  };
  std::vector<Collection> collections;
  // Numbers collections in the order they open. It does not drop when one closes, so an index is
  // not reused for a sibling.
  USHORT collectionCount = 0;
  bool haveTopLevel = false;
  // Bits per (kind, report id).
  std::map<std::pair<int, std::uint32_t>, std::uint64_t> bits;
  // The next free data index for each kind, shared by button and value capabilities so that their
  // indices do not overlap.
  USHORT dataIndex[3] = {0, 0, 0};

  // A page carried in the usage wins: 0x000C00E9 gives page 0x0C, while 0x00E9 takes the global
  // page in force when the main item arrives, even if that page was set after the usage.
  USAGE PageOf(std::uint32_t extended) const {
    return (extended >> 16) ? static_cast<USAGE>(extended >> 16) : g.usagePage;
  }

  template <typename Caps>
  void FillCommon(Caps& c, int kind, std::uint32_t flags, USAGE page) {
    c.UsagePage = page;
    c.ReportID = static_cast<UCHAR>(g.reportId);
    c.IsAlias = 0;
    c.BitField = static_cast<USHORT>(flags & 0xFFFF);
    // A main item outside any collection is accepted and linked to collection 0 with no usage.
    if (collections.empty()) {
      c.LinkCollection = 0;
      c.LinkUsage = 0;
      c.LinkUsagePage = 0;
    } else {
      c.LinkCollection = collections.back().index;
      c.LinkUsage = collections.back().usage;
      c.LinkUsagePage = collections.back().usagePage;
    }
    c.IsStringRange = 0;
    c.IsDesignatorRange = 0;
    c.IsAbsolute = (flags & 0x04) ? 0 : 1;
    (void)kind;
  }

  // Assigns data indices and moves the counter on. With the counter at 5, a range of 8 usages
  // takes 5 to 12 and leaves 13; a single usage takes one index whatever its report count.
  template <typename Caps>
  void SetUsages(Caps& c, int kind, bool range, std::uint32_t min, std::uint32_t max, USHORT span) {
    USHORT& index = dataIndex[kind];
    if (range) {
      c.IsRange = 1;
      c.Range.UsageMin = static_cast<USAGE>(min);
      c.Range.UsageMax = static_cast<USAGE>(max);
      c.Range.DataIndexMin = index;
      c.Range.DataIndexMax = static_cast<USHORT>(index + span - 1);
      index = static_cast<USHORT>(index + span);
    } else {
      c.IsRange = 0;
      c.NotRange.Usage = static_cast<USAGE>(min);
      c.NotRange.DataIndex = index;
      index = static_cast<USHORT>(index + 1);
    }
  }

  bool AddMain(int kind, std::uint32_t flags) {
    const std::uint64_t itemBits = static_cast<std::uint64_t>(g.reportSize) * g.reportCount;
    // Items with the same kind and report ID add up here, even when other reports come between
    // them. Padding is counted before the early return below, because it takes up room in the
    // report too.
    auto& total = bits[{kind, g.reportId}];
    total += itemBits;
    if (total > kMaxReportBits) return false;

    const bool constant = flags & 0x01;
    const bool variable = flags & 0x02;
    if (constant || g.reportCount == 0 || g.reportSize == 0) return true;  // padding

    // An array item is a button whatever its field size, since its fields hold usage numbers; a
    // variable item is one only when its fields are one bit wide.
    const bool button = !variable || g.reportSize == 1;
    // A complete, ordered range takes precedence over usages listed one by one.
    const bool range = l.haveMin && l.haveMax && l.usageMin <= l.usageMax;

    // One capability per listed usage (the last one takes the remaining
    // fields), or one for a range or a single usage.
    struct Piece {
      bool range;
      std::uint32_t min, max;
      std::uint32_t count;
    };
    std::vector<Piece> pieces;
    if (range) {
      pieces.push_back({true, l.usageMin, l.usageMax, g.reportCount});
    } else if (l.usages.size() <= 1 || !variable) {
      const std::uint32_t u = l.usages.empty() ? 0 : l.usages.front();
      pieces.push_back({false, u, u, g.reportCount});
    } else {
      const std::size_t n = std::min<std::size_t>(l.usages.size(), g.reportCount);
      for (std::size_t i = 0; i < n; ++i) {
        // The counts add up to the report count: two usages with four fields give 1 and 3. With
        // more usages than fields, the surplus usages are left out.
        const std::uint32_t count = (i + 1 == n) ? static_cast<std::uint32_t>(g.reportCount - i) : 1;
        pieces.push_back({false, l.usages[i], l.usages[i], count});
      }
    }

    for (const Piece& p : pieces) {
      const USAGE page = PageOf(p.min);
      const std::uint32_t lo = p.min & 0xFFFF;
      const std::uint32_t hi = p.max & 0xFFFF;
      // The number of usages in the range, not of fields: 0xE0 to 0xE7 gives 8.
      const USHORT span = static_cast<USHORT>(p.range ? (hi - lo + 1) : 1);
      if (button) {
        if (out->buttonCaps[kind].size() >= kMaxCapsPerKind) return false;
        HIDP_BUTTON_CAPS c{};
        FillCommon(c, kind, flags, page);
        SetUsages(c, kind, p.range, lo, hi, span);
        out->buttonCaps[kind].push_back(c);
        // Must stay parallel to buttonCaps, because HidP_MaxUsageListLength reads both lists with
        // the same index.
        out->buttonCounts[kind].push_back(p.count);
      } else {
        if (out->valueCaps[kind].size() >= kMaxCapsPerKind) return false;
        HIDP_VALUE_CAPS c{};
        FillCommon(c, kind, flags, page);
        c.HasNull = (flags & 0x40) ? 1 : 0;
        c.BitSize = static_cast<USHORT>(g.reportSize);
        c.ReportCount = static_cast<USHORT>(std::min<std::uint32_t>(p.count, 0xFFFF));
        c.UnitsExp = g.unitExponent;
        c.Units = g.unit;
        c.LogicalMin = g.logicalMin;
        c.LogicalMax = g.logicalMax;
        c.PhysicalMin = g.physicalMin;
        c.PhysicalMax = g.physicalMax;
        SetUsages(c, kind, p.range, lo, hi, span);
        out->valueCaps[kind].push_back(c);
      }
    }
    return true;
  }

  bool Run(const std::uint8_t* d, std::size_t n) {
    std::size_t pos = 0;
    while (pos < n) {
      const std::uint8_t prefix = d[pos];
      // Has to be tested before the short form, which would read 0xFE as an item with two data
      // bytes. Long items are skipped without touching the state.
      if (prefix == 0xFE) {  // long item: size, tag, data
        if (pos + 3 > n) return false;
        const std::size_t size = d[pos + 1];
        if (pos + 3 + size > n) return false;
        pos += 3 + size;
        continue;
      }
      int size = prefix & 0x03;
      // Two bits encode the size, and code 3 stands for four bytes. The prefix 0x75, for example,
      // splits into size 1, type 1 and tag 7, which sets reportSize.
      if (size == 3) size = 4;
      const int type = (prefix >> 2) & 0x03;
      const int tag = (prefix >> 4) & 0x0F;
      if (pos + 1 + static_cast<std::size_t>(size) > n) return false;
      const std::uint8_t* data = d + pos + 1;
      pos += 1 + static_cast<std::size_t>(size);
      const std::uint32_t u = Unsigned(data, size);

      if (type == 0) {  // main
        const int kind = KindOfMainTag(tag);
        if (kind >= 0) {
          if (!AddMain(kind, u)) return false;
        } else if (tag == 0xA) {  // Collection
          if (collections.size() >= kMaxCollectionDepth) return false;
          // A collection takes its first listed usage, else the range minimum, else 0.
          const std::uint32_t usage = l.usages.empty() ? (l.haveMin ? l.usageMin : 0) : l.usages.front();
          Collection c{collectionCount++, static_cast<USAGE>(usage & 0xFFFF), PageOf(usage)};
          // Only the first collection opened names the device in caps; later ones, nested or not,
          // leave it alone.
          if (!haveTopLevel) {
            out->caps.Usage = c.usage;
            out->caps.UsagePage = c.usagePage;
            haveTopLevel = true;
          }
          collections.push_back(c);
        } else if (tag == 0xC) {  // End Collection
          if (collections.empty()) return false;
          collections.pop_back();
        }
        // Reached after every accepted main item, collections and unknown tags included, so usages
        // do not leak into the next one.
        l = Locals{};
      } else if (type == 1) {  // global
        switch (tag) {
          case 0x0: g.usagePage = static_cast<std::uint16_t>(u); break;
          case 0x1: g.logicalMin = Signed(data, size); break;
          case 0x2: g.logicalMax = Signed(data, size); break;
          case 0x3: g.physicalMin = Signed(data, size); break;
          case 0x4: g.physicalMax = Signed(data, size); break;
          case 0x5: g.unitExponent = u; break;
          case 0x6: g.unit = u; break;
          case 0x7: g.reportSize = u; break;
          case 0x8:
            // Zero is refused because reportId 0 means that no ID was given; the upper limit lets
            // the ID fit the UCHAR in the capabilities.
            if (u == 0 || u > 255) return false;
            g.reportId = u;
            break;
          case 0x9: g.reportCount = u; break;
          case 0xA:
            if (static_cast<int>(stack.size()) >= kMaxStackDepth) return false;
            stack.push_back(g);
            break;
          case 0xB:
            if (stack.empty()) return false;
            g = stack.back();
            stack.pop_back();
            break;
          default: break;
        }
        // Checked after each global item, so AddMain can rely on both values fitting 16 bits; a
        // Pop restores values that have already passed.
        if (g.reportSize > 0xFFFF || g.reportCount > 0xFFFF) return false;
      } else if (type == 2) {  // local
        // A short usage has zero in its high half, which tells PageOf to use the global page.
        const std::uint32_t ext = (size == 4) ? u : (u & 0xFFFF);
        switch (tag) {
          case 0x0:
            // Further usages are ignored rather than refused; the report count limit means they
            // could not be assigned to a field anyway.
            if (l.usages.size() < 0xFFFF) l.usages.push_back(ext);
            break;
          case 0x1: l.usageMin = ext; l.haveMin = true; break;
          case 0x2: l.usageMax = ext; l.haveMax = true; break;
          default: break;
        }
      }
    }
    // Each Collection needs its End and each Push its Pop before the data runs out.
    if (!collections.empty() || !stack.empty()) return false;

    USHORT lengths[3] = {0, 0, 0};
    for (const auto& [key, total] : bits) {
      // Rounds up to whole bytes and adds one for the report ID, which is counted even when the
      // descriptor declares none: 63 bits give 8 + 1 = 9. The longest report of each kind sets the
      // length.
      const std::uint64_t bytes = (total + 7) / 8 + 1;
      lengths[key.first] = std::max<USHORT>(lengths[key.first], static_cast<USHORT>(bytes));
    }
    HIDP_CAPS& c = out->caps;
    c.InputReportByteLength = lengths[HidP_Input];
    c.OutputReportByteLength = lengths[HidP_Output];
    c.FeatureReportByteLength = lengths[HidP_Feature];
    c.NumberLinkCollectionNodes = collectionCount;
    c.NumberInputButtonCaps = static_cast<USHORT>(out->buttonCaps[HidP_Input].size());
    c.NumberInputValueCaps = static_cast<USHORT>(out->valueCaps[HidP_Input].size());
    c.NumberInputDataIndices = dataIndex[HidP_Input];
    c.NumberOutputButtonCaps = static_cast<USHORT>(out->buttonCaps[HidP_Output].size());
    c.NumberOutputValueCaps = static_cast<USHORT>(out->valueCaps[HidP_Output].size());
    c.NumberOutputDataIndices = dataIndex[HidP_Output];
    c.NumberFeatureButtonCaps = static_cast<USHORT>(out->buttonCaps[HidP_Feature].size());
    c.NumberFeatureValueCaps = static_cast<USHORT>(out->valueCaps[HidP_Feature].size());
    c.NumberFeatureDataIndices = dataIndex[HidP_Feature];
    return true;
  }
};

}  // namespace

bool ParseHidReportDescriptor(const std::uint8_t* data, std::size_t length, HidParsedDescriptor* out) {
  // Null data with length 0 is allowed and parses successfully to an empty result with all lengths
  // 0.
  if (out == nullptr || (data == nullptr && length != 0)) return false;
  *out = HidParsedDescriptor{};
  Parser parser;
  parser.out = out;
  if (!parser.Run(data, length)) {
    *out = HidParsedDescriptor{};
    return false;
  }
  return true;
}

}  // namespace fu
