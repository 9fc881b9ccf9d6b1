// Reading and writing object XML files, each beside a bare libxml2 run of
// the same kind of work on the same file:
//   Libxml2SaxRead    libxml2's SAX parser reads the file, with callbacks
//                     that do nothing (the parser the reader is built on,
//                     the file read in 64 KB blocks and pushed to it)
//   Libxml2SaxPullRead the same, but the parser pulls the 64 KB blocks
//                     through a read callback, as the reader has it do
//   ReadStructure     the object XML reader on the platform's SAX reader,
//                     with a builder that makes nothing (the reader's own
//                     cost; ReadStructureLargeArray for the large array)
//   ReadScriptValues  the reader building script objects and arrays in a
//                     Duktape engine (what a project's data files cost)
//   Libxml2SaveTree   libxml2 saves the file's own document tree (parsed
//                     once, layout included) to a file of the same folder
//   WriteScriptValues the writer walking those script objects and saving
//                     the file (the walk, the text, the atomic replace)
// on a file of about 1 MB holding the records a project keeps, and the same
// for one large array of numbers and strings at two sizes, eight times apart
// (.../LargeArray/N, N items), so that the time per item shows whether a
// path grows linearly with the size. Every row that reads or writes an
// array checks that the file holds all N items (a save that dropped them
// would otherwise be timed as a small file). A read's time ends when its
// value is handed over; checking the value and letting it go is not timed.
// Each row's work is a function of its own (the ...Once functions), so that
// an instruction count sees exactly it:
//   valgrind --tool=callgrind --toggle-collect='*ReadOnce*' \
//     bench_object_xml_bench --benchmark_filter='^ReadScriptValues$'
// and the inclusive count of ReadOnce over its calls (SaxOnce and
// SaxPullOnce for the bare runs, StructureOnce for ReadStructure).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/dispatch_helpers.h"
#include "common/xml_read_helper.h"
#include "common/xml_reader.h"
#include "common/xml_write_helper_file.h"
#include "platform/base/strings.h"
#include "platform/com/object.h"
#include "platform/script/script_engine.h"
#include "support/script_site.h"

namespace {

using Site = script_test::TestSite;

// The items of the array in the member List of a value read back; -1 when
// there is none.
LONG ListLength(IDispatch* value) {
  ComVariant list;
  LONG length = -1;
  if (!value || !GetPropertyByName(value, u"List", &list) || list.vt != VT_DISPATCH ||
      !GetScriptArrayLength(list.pdispVal, &length))
    return -1;
  return length;
}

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
    LONG items = -1;  // of the large arrays: what the file must hold
    std::string problem;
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
    // The data is made by script: no run of it may be stopped by the time
    // limit on a busy machine.
    platform::SetScriptTimeLimit(0);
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
    const HRESULT saved = XmlSaveTarget(platform::FromUtf8(folder)).WriteFile(baseName, &walker);
    if (FAILED(saved)) data->problem = "the file was not written";
    std::error_code ec;
    data->bytes = std::filesystem::file_size(data->file, ec);
  }

  // An array of `items` numbers and strings in the member List.
  Data& LargeArray(int64_t items) {
    std::unique_ptr<Data>& data = arrays[items];
    if (!data) {
      data = std::make_unique<Data>();
      data->items = static_cast<LONG>(items);
      const std::u16string count = platform::FromUtf8(std::to_string(items));
      Make(data.get(), u"LargeArray" + count,
           u"(function () { var list = [];"
           u"  for (var i = 0; i < " +
               count +
               u"; ++i) list.push(i % 2 ? i * 0.5 : 'item ' + i);"
               u"  return {List: list}; })()");
      if (data->problem.empty()) data->problem = CheckItems(*data, data->baseName);
    }
    return *data;
  }

  // Whether the file `baseName` holds the data's items; the problem if not.
  std::string CheckItems(const Data& data, const std::u16string& baseName) {
    if (data.items < 0) return {};
    CJScriptReadHelper builder(global);
    CDOMReader(platform::FromUtf8(folder)).Load(baseName, &builder);
    const LONG read = ListLength(builder.GetResult().Get());
    if (read == data.items) return {};
    return "the file holds " + std::to_string(read) + " of " + std::to_string(data.items) + " items";
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// False, with the row marked, when the data could not be made.
bool Usable(benchmark::State& state, const Fixture::Data& data) {
  if (data.problem.empty() && data.bytes > 0) return true;
  state.SkipWithError(data.problem.empty() ? "the file was not made" : data.problem.c_str());
  return false;
}

void Report(benchmark::State& state, const Fixture::Data& data) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.bytes));
  state.counters["file_bytes"] = static_cast<double>(data.bytes);
}

// ---- The bare libxml2 runs ----

void Ignore(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
            const xmlChar**) {}
void IgnoreEnd(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void IgnoreText(void*, const xmlChar*, int) {}

// One run of each row's work, kept out of line so that an instruction count
// (valgrind --tool=callgrind --toggle-collect='*Once*') sees exactly it.
__attribute__((noinline)) bool SaxOnce(const xmlSAXHandler& handler, const std::string& file) {
  // The file read as the reader reads it: four bytes to start the parser
  // with, then blocks of 64 KB.
  constexpr size_t kBlock = 64 * 1024;
  xmlSAXHandler sax = handler;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4];
  const ssize_t headLength = ::read(fd, head, sizeof head);
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(
      &sax, nullptr, head, headLength > 0 ? static_cast<int>(headLength) : 0, file.c_str());
  if (!ctxt) {
    ::close(fd);
    return false;
  }
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_BIG_LINES);
  std::vector<char> block(kBlock);
  for (ssize_t n; (n = ::read(fd, block.data(), kBlock)) > 0;)
    xmlParseChunk(ctxt, block.data(), static_cast<int>(n), 0);
  xmlParseChunk(ctxt, nullptr, 0, 1);
  ::close(fd);
  const bool parsed = ctxt->wellFormed;
  xmlFreeParserCtxt(ctxt);
  return parsed;
}

// The parser pulls the file through a read callback, a 64 KB block read
// at a time.
__attribute__((noinline)) bool SaxPullOnce(const xmlSAXHandler& handler, const std::string& file) {
  constexpr size_t kBlock = 64 * 1024;
  struct Source {
    int fd;
    std::vector<char> block;
    size_t at = 0, size = 0;
  };
  Source source{::open(file.c_str(), O_RDONLY | O_CLOEXEC), std::vector<char>(kBlock)};
  if (source.fd < 0) return false;
  auto read = [](void* context, char* buffer, int length) -> int {
    auto* s = static_cast<Source*>(context);
    if (s->at == s->size) {
      const ssize_t n = ::read(s->fd, s->block.data(), s->block.size());
      if (n < 0) return -1;
      s->at = 0;
      s->size = static_cast<size_t>(n);
    }
    const size_t taken = std::min(s->size - s->at, static_cast<size_t>(length));
    std::memcpy(buffer, s->block.data() + s->at, taken);
    s->at += taken;
    return static_cast<int>(taken);
  };
  xmlSAXHandler sax = handler;
  xmlParserCtxtPtr ctxt =
      xmlCreateIOParserCtxt(&sax, nullptr, read, nullptr, &source, XML_CHAR_ENCODING_NONE);
  if (!ctxt) {
    ::close(source.fd);
    return false;
  }
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_BIG_LINES);
  xmlParseDocument(ctxt);
  ::close(source.fd);
  const bool parsed = ctxt->wellFormed;
  xmlFreeParserCtxt(ctxt);
  return parsed;
}

__attribute__((noinline)) bool SaveOnce(xmlDocPtr doc, const std::string& file) {
  xmlSaveCtxtPtr save = xmlSaveToFilename(file.c_str(), "UTF-8", XML_SAVE_NO_DECL);
  if (!save) return false;
  const bool saved = xmlSaveDoc(save, doc) >= 0;
  return xmlSaveClose(save) >= 0 && saved;
}

__attribute__((noinline)) ComPtr<IDispatch> ReadOnce(CDOMReader* reader, const std::u16string& baseName) {
  CJScriptReadHelper builder(Shared().global);
  reader->Load(baseName, &builder);
  return builder.GetResult();
}

__attribute__((noinline)) HRESULT StructureOnce(CDOMReader* reader, const std::u16string& baseName) {
  CXMLReadHelperBase builder;
  reader->Load(baseName, &builder);
  return builder.Result();
}

__attribute__((noinline)) HRESULT WriteOnce(XmlSaveTarget* target, IDispatch* value) {
  CJavascriptXMLWriter walker(value);
  return target->WriteFile(u"Written", &walker);
}

void SaxRead(benchmark::State& state, const Fixture::Data& data, bool pull = false) {
  if (!Usable(state, data)) return;
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = Ignore;
  sax.endElementNs = IgnoreEnd;
  sax.characters = IgnoreText;
  for (auto _ : state) {
    if (!(pull ? SaxPullOnce(sax, data.file) : SaxOnce(sax, data.file)))
      state.SkipWithError("the file did not parse");
  }
  Report(state, data);
}

void SaveTree(benchmark::State& state, const Fixture::Data& data) {
  if (!Usable(state, data)) return;
  // The file's own tree, its layout text included, so that the same bytes
  // are written.
  xmlDocPtr doc = xmlReadFile(data.file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
  if (!doc) {
    state.SkipWithError("the file did not parse");
    return;
  }
  const std::string written = Shared().folder + "/Written.xml";
  for (auto _ : state) {
    if (!SaveOnce(doc, written)) state.SkipWithError("the file was not written");
  }
  xmlFreeDoc(doc);
  Report(state, data);
}

// ---- The object XML reader and writer ----

void Read(benchmark::State& state, const Fixture::Data& data) {
  if (!Usable(state, data)) return;
  Fixture& f = Shared();
  CDOMReader reader(platform::FromUtf8(f.folder));
  for (auto _ : state) {
    ComPtr<IDispatch> value = ReadOnce(&reader, data.baseName);
    // The read ends when the value is handed over: checking it and letting
    // it go (the engine frees every object and string of it) is not timed.
    state.PauseTiming();
    if (!value) state.SkipWithError("no value was made");
    if (data.items >= 0 && ListLength(value.Get()) != data.items)
      state.SkipWithError("the value read back lacks items");
    value = nullptr;
    state.ResumeTiming();
  }
  Report(state, data);
}

void Write(benchmark::State& state, const Fixture::Data& data) {
  if (!Usable(state, data)) return;
  Fixture& f = Shared();
  XmlSaveTarget target(platform::FromUtf8(f.folder));
  for (auto _ : state) {
    if (WriteOnce(&target, data.value) != S_OK) state.SkipWithError("the file was not written");
  }
  const std::string problem = f.CheckItems(data, u"Written");
  if (!problem.empty()) state.SkipWithError(problem.c_str());
  Report(state, data);
}

void Libxml2SaxRead(benchmark::State& state) { SaxRead(state, Shared().records); }
BENCHMARK(Libxml2SaxRead)->Unit(benchmark::kMillisecond);

void Libxml2SaxPullRead(benchmark::State& state) { SaxRead(state, Shared().records, true); }
BENCHMARK(Libxml2SaxPullRead)->Unit(benchmark::kMillisecond);

void Structure(benchmark::State& state, const Fixture::Data& data) {
  if (!Usable(state, data)) return;
  CDOMReader reader(platform::FromUtf8(Shared().folder));
  for (auto _ : state) {
    if (StructureOnce(&reader, data.baseName) != S_OK) state.SkipWithError("the file did not read");
  }
  Report(state, data);
}

void ReadStructure(benchmark::State& state) { Structure(state, Shared().records); }
BENCHMARK(ReadStructure)->Unit(benchmark::kMillisecond);

void ReadScriptValues(benchmark::State& state) { Read(state, Shared().records); }
BENCHMARK(ReadScriptValues)->Unit(benchmark::kMillisecond);

void Libxml2SaveTree(benchmark::State& state) { SaveTree(state, Shared().records); }
BENCHMARK(Libxml2SaveTree)->Unit(benchmark::kMillisecond);

void WriteScriptValues(benchmark::State& state) { Write(state, Shared().records); }
BENCHMARK(WriteScriptValues)->Unit(benchmark::kMillisecond);

// The large array: N items, at two sizes eight times apart.
void SetItems(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * state.range(0)); }

void Libxml2SaxReadLargeArray(benchmark::State& state) {
  SaxRead(state, Shared().LargeArray(state.range(0)));
  SetItems(state);
}
BENCHMARK(Libxml2SaxReadLargeArray)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void Libxml2SaxPullReadLargeArray(benchmark::State& state) {
  SaxRead(state, Shared().LargeArray(state.range(0)), true);
  SetItems(state);
}
BENCHMARK(Libxml2SaxPullReadLargeArray)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void ReadStructureLargeArray(benchmark::State& state) {
  Structure(state, Shared().LargeArray(state.range(0)));
  SetItems(state);
}
BENCHMARK(ReadStructureLargeArray)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void ReadLargeArray(benchmark::State& state) {
  Read(state, Shared().LargeArray(state.range(0)));
  SetItems(state);
}
BENCHMARK(ReadLargeArray)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void Libxml2SaveTreeLargeArray(benchmark::State& state) {
  SaveTree(state, Shared().LargeArray(state.range(0)));
  SetItems(state);
}
BENCHMARK(Libxml2SaveTreeLargeArray)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void WriteLargeArray(benchmark::State& state) {
  Write(state, Shared().LargeArray(state.range(0)));
  SetItems(state);
}
BENCHMARK(WriteLargeArray)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
