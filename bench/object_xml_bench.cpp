// Reading and writing a 1 MB object XML file, beside a bare libxml2 parse of
// the same file:
//   Libxml2Parse      libxml2 builds its own tree of the file and frees it
//   ReadStructure     the object XML reader on the SAX parser, with a builder
//                     that makes nothing (the reader's own cost)
//   ReadScriptValues  the reader building script objects and arrays in a
//                     Duktape engine (what a project's data files cost)
//   WriteScriptValues the writer walking those script objects and saving
//                     the file (DOM, serialisation, atomic replace)
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/xml_read_helper.h"
#include "common/xml_reader.h"
#include "common/xml_write_helper_file.h"
#include "platform/base/strings.h"
#include "platform/com/object.h"
#include "platform/script/script_engine.h"
#include "support/script_site.h"

namespace {

using Site = script_test::TestSite;

// An engine, a folder holding Data.xml of about 1 MB, and the script value
// it was written from. Made once for all the benchmarks.
struct Fixture {
  ComPtr<IActiveScript> engine;
  ComPtr<IDispatch> global;
  ComPtr<IDispatch> data;
  std::string folder;
  std::string file;
  size_t bytes = 0;

  Fixture() {
    platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine.AddressOf()));
    engine->SetScriptSite(platform::MakeComObject<Site>().Get());
    ComPtr<IActiveScriptParse> parse = ComPtr<IActiveScriptParse>::QueryFrom(engine);
    parse->InitNew();
    engine->SetScriptState(SCRIPTSTATE_CONNECTED);
    engine->GetScriptDispatch(nullptr, global.AddressOf());

    std::string pattern = (std::filesystem::temp_directory_path() / "objxml-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
    file = folder + "/Data.xml";

    // Records of the kinds the project files hold: names, numbers, flags,
    // masks, small arrays and objects.
    ComVariant value;
    EXCEPINFO ei{};
    parse->ParseScriptText(
        u"(function () { var items = [];"
        u"  for (var i = 0; i < 1300; ++i) {"
        u"    items.push({Name: 'Schedule ' + i + ' <lobby & hall>', EventNumber: i, Level: i * 0.25,"
        u"      Enable: i % 2 == 0, DayOfWeek: 'mon tue wed thu fri', RelativeTo: 'sunset',"
        u"      Hours: i % 24, Minutes: -(i % 60), Fade: 1.5e-3 * i,"
        u"      Days: [1, 2, 3, 'all'], Where: {Area: i % 255, Join: 1, Note: 'preset ' + i}});"
        u"  }"
        u"  return {Version: 3, Title: 'Benchmark project', Items: items}; })()",
        nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION, &value, &ei);
    if (value.vt == VT_DISPATCH) data = value.pdispVal;
    CJavascriptXMLWriter walker(data);
    XmlSaveTarget(platform::FromUtf8(folder)).WriteFile(u"Data", &walker);
    bytes = std::filesystem::file_size(file);
  }
  ~Fixture() {
    data = nullptr;
    global = nullptr;
    engine->Close();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Libxml2Parse(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadFile(f.file.c_str(), nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
  state.counters["file_bytes"] = static_cast<double>(f.bytes);
}
BENCHMARK(Libxml2Parse)->Unit(benchmark::kMillisecond);

void ReadStructure(benchmark::State& state) {
  Fixture& f = Shared();
  CDOMReader reader(platform::FromUtf8(f.folder));
  for (auto _ : state) {
    CXMLReadHelperBase builder;
    reader.Load(u"Data", &builder);
    if (builder.Result() != S_OK) state.SkipWithError("the file did not read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(ReadStructure)->Unit(benchmark::kMillisecond);

void ReadScriptValues(benchmark::State& state) {
  Fixture& f = Shared();
  CDOMReader reader(platform::FromUtf8(f.folder));
  for (auto _ : state) {
    CJScriptReadHelper builder(f.global);
    reader.Load(u"Data", &builder);
    if (!builder.GetResult()) state.SkipWithError("no value was made");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(ReadScriptValues)->Unit(benchmark::kMillisecond);

void WriteScriptValues(benchmark::State& state) {
  Fixture& f = Shared();
  XmlSaveTarget target(platform::FromUtf8(f.folder));
  for (auto _ : state) {
    CJavascriptXMLWriter walker(f.data);
    if (FAILED(target.WriteFile(u"Written", &walker))) state.SkipWithError("the file was not written");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(WriteScriptValues)->Unit(benchmark::kMillisecond);

}  // namespace
