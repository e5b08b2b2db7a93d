// The out-of-line parts of the MFC-shaped wrappers.
#include "platform/afxgdi.h"

#include "common/per_thread.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace fu {

// Per-thread non-owning wrappers for FromHandle. A wrapper is never freed
// before the thread ends; wrappers of handles that died are reused.
struct GdiTempMaps {
  template <typename W, typename H>
  struct Map {
    // Finds the current wrapper of a handle. The vector below owns the wrappers, so erasing an
    // entry here frees nothing.
    std::unordered_map<const void*, W*> byHandle;
    std::vector<std::unique_ptr<W>> all;

    // Returns the wrapper already made for h, else takes over that of a dead handle, else makes a
    // new one. The search for a dead one starts at 64 entries and reclaims at most one, so the map
    // still grows while the handles live. A pointer kept after its handle died may later stand for
    // another handle.
    W* Get(H h, bool (*alive)(const void*)) {
      if (!h) return nullptr;
      auto it = byHandle.find(h);
      if (it != byHandle.end()) return it->second;
      W* w = nullptr;
      if (byHandle.size() >= 64) {
        for (auto i = byHandle.begin(); i != byHandle.end(); ++i) {
          if (!alive(i->first)) {
            w = i->second;
            byHandle.erase(i);
            break;
          }
        }
      }
      if (!w) {
        all.push_back(std::make_unique<W>());
        w = all.back().get();
        // Marks the wrapper as no owner: DeleteObject, DeleteDC and the CDC destructor then leave
        // the handle alone.
        w->temporary_ = true;
      }
      Assign(w, h);
      byHandle.emplace(h, w);
      return w;
    }
    static void Assign(CGdiObject* w, H h) { w->m_hObject = h; }
    static void Assign(CDC* w, H h) { w->m_hDC = static_cast<HDC>(h); }
  };
  static bool ObjectAlive(const void* h) { return GetObjectType(const_cast<void*>(h)) != 0; }
  static bool DcAlive(const void* h) {
    DWORD t = GetObjectType(const_cast<void*>(h));
    return t == OBJ_DC || t == OBJ_MEMDC;
  }
  static GdiTempMaps& Mine() { return PerThread<GdiTempMaps>(); }
  // One map for each wrapper type, since a wrapper made as a plain CGdiObject could not be handed
  // out as a CBitmap.
  Map<CGdiObject, HGDIOBJ> objects;
  Map<CBitmap, HGDIOBJ> bitmaps;
  Map<CFont, HGDIOBJ> fonts;
  Map<CDC, HDC> dcs;
};

BOOL CGdiObject::Attach(HGDIOBJ object) {
  // A handle already held is not replaced, as it would be lost; Detach it first.
  if (!object || m_hObject) return FALSE;
  m_hObject = object;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  m_hObject = nullptr;
  return h;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject || temporary_) return FALSE;
  // The fu:: is needed, as the plain name would find this member. On failure the handle is kept.
  if (!fu::DeleteObject(m_hObject)) return FALSE;
  m_hObject = nullptr;
  return TRUE;
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ object) {
  return GdiTempMaps::Mine().objects.Get(object, GdiTempMaps::ObjectAlive);
}
CBitmap* CBitmap::FromHandle(HBITMAP bitmap) {
  return GdiTempMaps::Mine().bitmaps.Get(bitmap, GdiTempMaps::ObjectAlive);
}
CFont* CFont::FromHandle(HFONT font) { return GdiTempMaps::Mine().fonts.Get(font, GdiTempMaps::ObjectAlive); }

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(fu::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

CDC::~CDC() {
  if (owned_ && !temporary_ && m_hDC) fu::DeleteDC(m_hDC);
}

BOOL CDC::Attach(HDC dc) {
  if (!dc || m_hDC) return FALSE;
  m_hDC = dc;
  // The destructor leaves an attached DC to the caller, though an explicit DeleteDC still deletes
  // it.
  owned_ = false;
  return TRUE;
}

HDC CDC::Detach() {
  HDC h = m_hDC;
  m_hDC = nullptr;
  owned_ = false;
  return h;
}

CDC* CDC::FromHandle(HDC dc) { return GdiTempMaps::Mine().dcs.Get(dc, GdiTempMaps::DcAlive); }

BOOL CDC::CreateCompatibleDC(CDC* dc) {
  if (m_hDC) return FALSE;
  m_hDC = fu::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
  owned_ = m_hDC != nullptr;
  return m_hDC != nullptr;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC || temporary_) return FALSE;
  BOOL ok = fu::DeleteDC(m_hDC);
  // Cleared even when the call failed, unlike in CGdiObject::DeleteObject.
  m_hDC = nullptr;
  owned_ = false;
  return ok;
}

CGdiObject* CDC::SelectObject(CGdiObject* object) {
  if (!object) return nullptr;
  // The previous object comes back as this thread's temporary wrapper, not as the C++ object that
  // was selected earlier.
  return CGdiObject::FromHandle(fu::SelectObject(m_hDC, object->m_hObject));
}
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  if (!bitmap) return nullptr;
  return CBitmap::FromHandle(static_cast<HBITMAP>(fu::SelectObject(m_hDC, bitmap->m_hObject)));
}
CFont* CDC::SelectObject(CFont* font) {
  if (!font) return nullptr;
  return CFont::FromHandle(static_cast<HFONT>(fu::SelectObject(m_hDC, font->m_hObject)));
}
CGdiObject* CDC::SelectStockObject(int which) {
  return CGdiObject::FromHandle(fu::SelectObject(m_hDC, GetStockObject(which)));
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  // The brush goes straight to FillRect and is not selected into the DC here, so it can be deleted
  // right after.
  HBRUSH b = fu::CreateSolidBrush(color);
  fu::FillRect(m_hDC, rect, b);
  fu::DeleteObject(b);
}

}  // namespace fu
