// Reading and writing object XML files, beside a bare libxml2 parse of the
// same file:
//   Libxml2Parse      libxml2 builds its own tree of the file and frees it
//   ReadStructure     the object XML reader on the SAX parser, with a builder
//                     that makes nothing (the reader's own cost)
//   ReadScriptValues  the reader building script objects and arrays in a
//                     Duktape engine (what a project's data files cost)
//   WriteScriptValues the writer walking those script objects and saving
//                     the file (the walk, the text, the atomic replace)
// on a file of about 1 MB holding the records a project keeps, and the same
// three for one large array of numbers and strings at two sizes, eight times
// apart (.../LargeArray/N, N items), so that the time per item shows whether
// a path grows linearly with the size.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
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

// An engine and a temporary folder, made once for all the benchmarks; the
// files in it are written by the writer from script values.
struct Fixture {
  ComPtr<IActiveScript> engine;
  ComPtr<IActiveScriptParse> parse;
  ComPtr<IDispatch> global;
  std::string folder;

  // One data set: the script value and the file written from it.
  struct Data {
    ComPtr<IDispatch> value;
    std::u16string baseName;
    std::string file;
    size_t bytes = 0;
  };
  Data records;                                     // Data.xml, about 1 MB
  std::map<int64_t, std::unique_ptr<Data>> arrays;  // LargeArrayN.xml, made when first asked

  Fixture() {
    // The heap keeps what it frees, so that no row pays for the pages that
    // the rows before it gave back to the system (on this machine that alone
    // can triple the baseline's time); and the parser's global set-up is
    // done before any row runs.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    xmlInitParser();
    platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine.AddressOf()));
    engine->SetScriptSite(platform::MakeComObject<Site>().Get());
    parse = ComPtr<IActiveScriptParse>::QueryFrom(engine);
    parse->InitNew();
    engine->SetScriptState(SCRIPTSTATE_CONNECTED);
    engine->GetScriptDispatch(nullptr, global.AddressOf());

    std::string pattern = (std::filesystem::temp_directory_path() / "objxml-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data()) ? pattern : std::string("/tmp");

    // Records of the kinds the project files hold: names, numbers, flags,
    // masks, small arrays and objects.
    Make(&records, u"Data",
         u"(function () { var items = [];"
         u"  for (var i = 0; i < 1300; ++i) {"
         u"    items.push({Name: 'Schedule ' + i + ' <lobby & hall>', EventNumber: i, Level: i * 0.25,"
         u"      Enable: i % 2 == 0, DayOfWeek: 'mon tue wed thu fri', RelativeTo: 'sunset',"
         u"      Hours: i % 24, Minutes: -(i % 60), Fade: 1.5e-3 * i,"
         u"      Days: [1, 2, 3, 'all'], Where: {Area: i % 255, Join: 1, Note: 'preset ' + i}});"
         u"  }"
         u"  return {Version: 3, Title: 'Benchmark project', Items: items}; })()");
  }
  ~Fixture() {
    records.value = nullptr;
    arrays.clear();
    global = nullptr;
    engine->Close();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  void Make(Data* data, const std::u16string& baseName, const std::u16string& expression) {
    ComVariant value;
    EXCEPINFO ei{};
    parse->ParseScriptText(expression.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION,
                           &value, &ei);
    if (value.vt == VT_DISPATCH) data->value = value.pdispVal;
    data->baseName = baseName;
    data->file = folder + "/" + platform::ToUtf8(baseName) + ".xml";
    CJavascriptXMLWriter walker(data->value);
    XmlSaveTarget(platform::FromUtf8(folder)).WriteFile(baseName, &walker);
    std::error_code ec;
    data->bytes = std::filesystem::file_size(data->file, ec);
  }

  // An array of `items` numbers and strings in the member List.
  Data& LargeArray(int64_t items) {
    std::unique_ptr<Data>& data = arrays[items];
    if (!data) {
      data = std::make_unique<Data>();
      const std::u16string count = platform::FromUtf8(std::to_string(items));
      Make(data.get(), u"LargeArray" + count,
           u"(function () { var list = [];"
           u"  for (var i = 0; i < " +
               count +
               u"; ++i) list.push(i % 2 ? i * 0.5 : 'item ' + i);"
               u"  return {List: list}; })()");
    }
    return *data;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Report(benchmark::State& state, const Fixture::Data& data) {
  if (data.bytes == 0) state.SkipWithError("the file was not made");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.bytes));
  state.counters["file_bytes"] = static_cast<double>(data.bytes);
}

void Parse(benchmark::State& state, const Fixture::Data& data) {
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadFile(data.file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  Report(state, data);
}

void Read(benchmark::State& state, const Fixture::Data& data) {
  Fixture& f = Shared();
  CDOMReader reader(platform::FromUtf8(f.folder));
  for (auto _ : state) {
    CJScriptReadHelper builder(f.global);
    reader.Load(data.baseName, &builder);
    if (!builder.GetResult()) state.SkipWithError("no value was made");
  }
  Report(state, data);
}

void Write(benchmark::State& state, const Fixture::Data& data) {
  Fixture& f = Shared();
  XmlSaveTarget target(platform::FromUtf8(f.folder));
  for (auto _ : state) {
    CJavascriptXMLWriter walker(data.value);
    if (FAILED(target.WriteFile(u"Written", &walker))) state.SkipWithError("the file was not written");
  }
  Report(state, data);
}

void Libxml2Parse(benchmark::State& state) { Parse(state, Shared().records); }
BENCHMARK(Libxml2Parse)->Unit(benchmark::kMillisecond);

void ReadStructure(benchmark::State& state) {
  Fixture& f = Shared();
  CDOMReader reader(platform::FromUtf8(f.folder));
  for (auto _ : state) {
    CXMLReadHelperBase builder;
    reader.Load(f.records.baseName, &builder);
    if (builder.Result() != S_OK) state.SkipWithError("the file did not read");
  }
  Report(state, f.records);
}
BENCHMARK(ReadStructure)->Unit(benchmark::kMillisecond);

void ReadScriptValues(benchmark::State& state) { Read(state, Shared().records); }
BENCHMARK(ReadScriptValues)->Unit(benchmark::kMillisecond);

void WriteScriptValues(benchmark::State& state) { Write(state, Shared().records); }
BENCHMARK(WriteScriptValues)->Unit(benchmark::kMillisecond);

// The large array: N items, at two sizes eight times apart.
void SetItems(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * state.range(0)); }

void Libxml2ParseLargeArray(benchmark::State& state) {
  Parse(state, Shared().LargeArray(state.range(0)));
  SetItems(state);
}
BENCHMARK(Libxml2ParseLargeArray)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void ReadLargeArray(benchmark::State& state) {
  Read(state, Shared().LargeArray(state.range(0)));
  SetItems(state);
}
BENCHMARK(ReadLargeArray)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void WriteLargeArray(benchmark::State& state) {
  Write(state, Shared().LargeArray(state.range(0)));
  SetItems(state);
}
BENCHMARK(WriteLargeArray)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
