// The registry file against large and deep content: parsing 150,000 values,
// the deepest key the registry allows, a key far deeper than that (refused),
// and every query the settings make over a file of 150,000 values (each
// query reads the file again and finds the value by name).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/settings.h"
#include "common/registry_store.h"
#include "platform/registry.h"

namespace fu {
namespace {

std::string Header() {
  return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brindle\\FlashUpgrade]\r\n";
}

std::string ManyValues(int count) {
  std::string file = Header();
  for (int i = 0; i < count; ++i) file += "\"V" + std::to_string(i) + "\"=dword:1\r\n";
  file += "\"InstallDir\"=\"/opt/flashupgrade/\"\r\n";
  return file;
}

std::string DeepKey(int levels) {
  std::string file = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < levels; ++i) file += "\\k";
  return file + "]\r\n";
}

void Parse(benchmark::State& state, const std::string& file, bool usable) {
  for (auto _ : state) {
    registry::Hive hive;
    const bool parsed =
        registry::ParseRegFile(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), hive);
    if (parsed != usable) state.SkipWithError("unexpected verdict");
    benchmark::DoNotOptimize(hive);
  }
  state.counters["file_kb"] = static_cast<double>(file.size()) / 1024.0;
}

void BM_Parse150000Values(benchmark::State& state) { Parse(state, ManyValues(150000), true); }
BENCHMARK(BM_Parse150000Values)->Unit(benchmark::kMillisecond);

void BM_ParseKeyOf512Levels(benchmark::State& state) { Parse(state, DeepKey(512), true); }
BENCHMARK(BM_ParseKeyOf512Levels)->Unit(benchmark::kMicrosecond);

void BM_RefuseKeyOf20000Levels(benchmark::State& state) { Parse(state, DeepKey(20000), false); }
BENCHMARK(BM_RefuseKeyOf20000Levels)->Unit(benchmark::kMicrosecond);

// ReadSettings with all 50 language entries present: 203 queries, each
// reading the file again.
void BM_ReadSettingsFrom150000Values(benchmark::State& state) {
  char dir[] = "/tmp/fu-settings-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/registry.reg";
  std::string file = ManyValues(150000);
  for (int i = 0; i < 50; ++i) {
    for (const char* name : {"Language", "TranslationFile", "TranslationDefaultFont", "TranslationFont"}) {
      file += "\"" + std::string(name) + std::to_string(i) + "\"=\"x\"\r\n";
    }
  }
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
  }
  SetRegistryBackendForTesting(RegistryBackendKind::File);
  SetRegistryFileForTesting(path);
  for (auto _ : state) ReadSettings();
  SetRegistryFileForTesting("");
  SetRegistryBackendForTesting(RegistryBackendKind::FromEnvironment);
  unlink(path.c_str());
  rmdir(dir);
}
BENCHMARK(BM_ReadSettingsFrom150000Values)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fu
