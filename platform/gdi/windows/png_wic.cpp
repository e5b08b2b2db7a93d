// PNG through WIC, files through CreateFileW.
//
// Every call works in its own COM scope: it joins the multithreaded
// apartment, or, on a thread that already lives in a single-threaded one
// (the UI thread may), uses that apartment as it is. The imaging objects
// are created and released inside the call.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "gdi/windows/png_wic.h"
#include "platform/utf.h"

namespace fu::gdi::wic {

namespace {

// Turns raw BGR rows into PNG bytes and PNG bytes into BGRA rows, and moves whole files between
// disk and memory. Both coding functions take the same path: check the arguments, enter a
// ComScope, make a factory, then build a chain of imaging objects, leaving at the first failed
// call. The ComScope is declared before the Refs, so it is destroyed after them and the interfaces
// are released before CoUninitialize runs. Results gather in local buffers and reach the caller's
// output only on success, so a failed call leaves that output as it was. The file functions need
// no COM and share WidePath.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    // S_FALSE (COM was already initialised on this thread) counts as success and needs its own
    // CoUninitialize. RPC_E_CHANGED_MODE is a failure code that took no reference, so undoing it
    // would close an apartment someone else opened.
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // A changed-mode answer means the thread already has an apartment of the other kind, so COM
  // calls work there too.
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT hr_;
};

// Holds one reference to a COM object.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { Reset(); }
  // A copy would release the same single reference twice.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For calls that return an interface through a pointer argument. They hand over a reference that
  // is already counted, so no AddRef follows; the old one is released first so that reusing a Ref
  // does not leak.
  T** out() {
    Reset();
    return &p_;
  }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Needs a live ComScope on the calling thread.
bool MakeFactory(Ref<IWICImagingFactory>& factory) {
  return SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()))) &&
         factory.get();
}

bool WidePath(const std::string& utf8, std::wstring* out) {
  std::u16string u;
  if (utf8.empty() || !Utf8ToUtf16Strict(utf8, u)) return false;
  // The Win32 calls stop at the first zero character, so a name with one inside would open a
  // different, shorter path.
  if (u.find(u'\0') != std::u16string::npos) return false;
  // wchar_t is 16 bits wide on Windows, so the UTF-16 units, surrogate pairs included, carry over
  // one to one.
  out->assign(u.begin(), u.end());
  return true;
}

}  // namespace

bool EncodeBgrPng(const std::uint8_t* bgr, int width, int height, std::vector<std::uint8_t>* out) {
  if (!bgr || !out || width <= 0 || height <= 0) return false;
  // Worked out in 64 bits because WritePixels takes 32-bit sizes: 40000 x 40000 pixels need
  // 4,800,000,000 bytes, which would wrap to 505,032,704 and pass the check below.
  const unsigned long long stride = 3ull * static_cast<unsigned>(width);
  const unsigned long long total = stride * static_cast<unsigned>(height);
  if (total > std::numeric_limits<UINT>::max()) return false;
  ComScope com;
  if (!com.usable()) return false;
  Ref<IWICImagingFactory> factory;
  if (!MakeFactory(factory)) return false;

  Ref<IStream> stream;
  // TRUE makes the stream free its memory block with its last release.
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.out()))) return false;
  Ref<IWICBitmapEncoder> encoder;
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out()))) return false;
  if (FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache))) return false;
  Ref<IWICBitmapFrameEncode> frame;
  Ref<IPropertyBag2> options;
  if (FAILED(encoder->CreateNewFrame(frame.out(), options.out()))) return false;
  if (FAILED(frame->Initialize(options.get()))) return false;
  if (FAILED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)))) return false;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  // The encoder may answer with another format; then it would read the rows wrongly.
  if (FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) return false;
  if (FAILED(frame->WritePixels(static_cast<UINT>(height), static_cast<UINT>(stride), static_cast<UINT>(total),
                                const_cast<BYTE*>(bgr)))) {
    return false;
  }
  // The frame must be committed before the encoder; only then is the PNG in the stream complete.
  if (FAILED(frame->Commit()) || FAILED(encoder->Commit())) return false;

  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
  if (stat.cbSize.QuadPart == 0 || stat.cbSize.QuadPart > std::numeric_limits<ULONG>::max()) return false;
  const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
  LARGE_INTEGER zero{};
  // Writing left the position behind the data, and Read starts at the current position.
  if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return false;
  std::vector<std::uint8_t> bytes(size);
  ULONG read = 0;
  if (FAILED(stream->Read(bytes.data(), size, &read)) || read != size) return false;
  *out = std::move(bytes);
  return true;
}

bool DecodePngBgra(const void* data, std::size_t size, unsigned maxDimension, std::size_t maxPixels,
                   unsigned* width, unsigned* height, std::vector<std::uint8_t>* bgra) {
  // The size limit comes from InitializeFromMemory, which takes a DWORD length.
  if (!data || size == 0 || size > std::numeric_limits<DWORD>::max() || !width || !height || !bgra) return false;
  ComScope com;
  if (!com.usable()) return false;
  Ref<IWICImagingFactory> factory;
  if (!MakeFactory(factory)) return false;

  // The stream reads from our own copy: WIC wants a writable buffer.
  std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  // The stream refers to the memory of the copy without duplicating it, so it is declared later
  // and goes away first.
  Ref<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.out()))) return false;
  if (FAILED(stream->InitializeFromMemory(copy.data(), static_cast<DWORD>(copy.size())))) return false;
  // The PNG decoder itself, not whatever decoder the bytes suggest.
  Ref<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out()))) return false;
  if (FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand))) return false;
  Ref<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.out()))) return false;
  UINT w = 0, h = 0;
  if (FAILED(frame->GetSize(&w, &h))) return false;
  // Checked before the pixel buffer is allocated, since a small file can declare a huge image.
  if (w == 0 || h == 0 || w > maxDimension || h > maxDimension ||
      static_cast<unsigned long long>(w) * h > maxPixels) {
    return false;
  }
  Ref<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.out()))) return false;
  // Brings palette, grey and other source formats to one layout, so callers handle a single pixel
  // order.
  if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return false;
  }
  const unsigned long long stride = 4ull * w, total = stride * h;
  if (total > std::numeric_limits<UINT>::max()) return false;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(total));
  // The null rectangle asks for the whole image. Damaged pixel data may show up only here, after
  // the size was read without trouble.
  if (FAILED(converter->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(total), pixels.data()))) {
    return false;
  }
  *width = w;
  *height = h;
  *bgra = std::move(pixels);
  return true;
}

bool WriteFileReplacing(const std::string& utf8Path, const std::vector<std::uint8_t>& bytes) {
  std::wstring path;
  if (!WidePath(utf8Path, &path)) return false;
  // A name in the same directory keeps the final move within one volume.
  const std::wstring tmp = path + L".tmp";
  // CREATE_ALWAYS empties a leftover temporary file, and share mode 0 keeps others from opening it
  // during the write.
  HANDLE f = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    // Pieces of at most 1 MiB fit a DWORD whatever the total: 2,500,000 bytes go out as 1,048,576,
    // 1,048,576 and 402,848.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    ok = ::WriteFile(f, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
    done += written;
  }
  // The close comes first in the expression so that it also runs after a failed write. It must
  // precede the move, because the handle was opened without sharing.
  ok = ::CloseHandle(f) && ok;
  if (ok) ok = ::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  // On failure only the temporary file is removed; the file at the target path keeps its old
  // content.
  if (!ok) ::DeleteFileW(tmp.c_str());
  return ok;
}

bool ReadWholeFile(const std::string& utf8Path, std::size_t maxSize, std::vector<std::uint8_t>* bytes) {
  std::wstring path;
  if (!bytes || !WidePath(utf8Path, &path)) return false;
  HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // The limit is applied before the resize, so an oversized file costs no memory. An empty file
  // passes, skips the loop and gives an empty vector.
  bool ok = ::GetFileSizeEx(f, &size) && size.QuadPart >= 0 &&
            static_cast<unsigned long long>(size.QuadPart) <= maxSize;
  std::vector<std::uint8_t> data;
  if (ok) data.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (ok && done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    DWORD got = 0;
    // A successful read of 0 bytes means the end of the file. If the file became shorter after its
    // size was taken, this ends the loop as a failure instead of repeating forever.
    ok = ::ReadFile(f, data.data() + done, chunk, &got, nullptr) && got > 0;
    done += got;
  }
  ::CloseHandle(f);
  if (!ok) return false;
  *bytes = std::move(data);
  return true;
}

}  // namespace fu::gdi::wic
