// What both font engines keep: the instances made for requests and, in each
// instance, the glyphs rendered so far. Neither locks: each engine calls
// them under the lock that guards the rest of its state.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "gdi/font_engine.h"

namespace fu::gdi {

// Instances shared by equal requests. At most kMaxCachedInstances are kept;
// those made after that live as long as their users hold them.
class InstanceCache {
 public:
  static std::string Key(const FontRequest& r) {
    return r.face + '\x1f' + std::to_string(r.height) + '\x1f' + std::to_string(r.weight) + '\x1f' +
           (r.italic ? "i" : "r") + (r.antialias ? "a" : "m");
  }

  // nullptr when no instance is kept for the key.
  std::shared_ptr<FontInstance> Find(const std::string& key) const {
    auto it = instances_.find(key);
    return it != instances_.end() ? it->second : nullptr;
  }
  void Keep(const std::string& key, const std::shared_ptr<FontInstance>& instance) {
    if (instances_.size() < kMaxCachedInstances) instances_.emplace(key, instance);
  }
  // Later requests make new instances (after a face was added).
  void Clear() { instances_.clear(); }

 private:
  static constexpr std::size_t kMaxCachedInstances = 64;
  std::map<std::string, std::shared_ptr<FontInstance>> instances_;
};

// One instance's glyphs, each rendered once and kept for the instance's
// life. Control characters take no room; a character no face draws is the
// first face's .notdef (glyph index 0), marked missing.
class GlyphCache {
 public:
  // resolve(c) gives the face that draws c and its glyph index in that face
  // (face -1: none does); render(face, index) renders one glyph.
  template <typename Resolve, typename Render>
  const Glyph* Get(char32_t c, Resolve&& resolve, Render&& render) {
    auto it = glyphs_.find(c);
    if (it != glyphs_.end()) return it->second.get();
    std::unique_ptr<Glyph> g;
    if (c < 0x20 || c == 0x7F) {
      g = std::make_unique<Glyph>();
    } else {
      auto [face, index] = resolve(c);
      if (face < 0) {
        g = render(0, decltype(index){0});
        g->missing = true;
      } else {
        g = render(face, index);
      }
    }
    const Glyph* raw = g.get();
    glyphs_.emplace(c, std::move(g));
    return raw;
  }

 private:
  std::unordered_map<char32_t, std::unique_ptr<Glyph>> glyphs_;
};

}  // namespace fu::gdi
