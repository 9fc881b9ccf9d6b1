// Relayout of a panel page after a change, as the page core does it before
// each paint: the styles worked out anew, then the layout brought up to
// date. Each repetition is one change, so the median and the 95th
// percentile over the repetitions are those of single relayouts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/base/strings.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/paint/font.h"
#include "platform/html/paint/recording_painter.h"
#include "platform/html/parser/parser.h"
#include "platform/html/style/inline_style.h"
#include "platform/html/style/style_resolver.h"

namespace {

using namespace platform::html;

// About a hundred elements: buttons as the button behaviour builds them,
// a slider gang, texts and images.
std::string PanelPage() {
  // The sheet gives .btn absolute position, a fixed size, a border and hidden overflow, so each
  // button's box is set by its inline left and top.
  std::string page = R"(<html><head><style>
      body { margin:0; background:#203040 url(bg.png); font-family:Arial; font-size:13px; color:#e0e0e0 }
      .btn { position:absolute; width:70px; height:40px; background-color:#406080; font-weight:bold;
             border:1px solid #a0c0e0; overflow:hidden }
      .label { font-size:11px; color:#ffcc00 }
    </style></head><body>)";
  // Sixteen buttons in two rows of eight: left is i % 8 * 90 and top is i / 8 * 60, so button 11
  // sits at left 270, top 60. Each one holds an up image (shown), a down image (hidden), a
  // centring div and its text div.
  for (int i = 0; i < 16; ++i) {
    const std::string id = "b" + std::to_string(i);
    page +=
        "<lumivane:button id=" + id + " class=btn style=\"left:" + std::to_string(i % 8 * 90) +
        "px;top:" + std::to_string(i / 8 * 60) + "px\"><img id=" + id +
        "_img src=up.png width=70px height=40px style=\"left:0px;visibility:inherit;position:absolute;"
        "top:0px;\"><img id=" +
        id +
        "_img_1 src=down.png width=70px height=40px style=\"left:0px;visibility:hidden;position:absolute;"
        "top:0px;\"><div style=\"z-index:998;left:0px;overflow:visible;position:absolute;top:50%\"><div id=" +
        id + "_txt style=\"left:0px;width:70px;z-index:999;position:relative;top:-50%\">Button " +
        std::to_string(i) + "</div></div></lumivane:button>";
  }
  page +=
      R"(<lumivane:slidergang id=g style="position:absolute;left:10px;top:150px;width:200px;height:200px">)";
  // Four sliders 40 px apart in the gang. Each has a track image and a handle image inside a 30 by
  // 170 div, and a value text placed below it at top 170.
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    page += "<div style=\"position:absolute;left:" + std::to_string(i * 40) +
            "px;top:0px;width:30px;height:170px\"><img id=slider_channel_g_" + n +
            " src=track.png width=30 height=170 style=\"position:absolute;left:0;top:0;\"><img "
            "id=slider_handle_g_" +
            n + " src=handle.png style=\"position:absolute;left:0px;top:0px\"></div><div id=slider_text_g_" +
            n + " style=\"position:absolute;top:170px;left:" + std::to_string(i * 40) +
            "px;width:30px;text-align:center\">254</div>";
  }
  page += "</lumivane:slidergang><div style=\"position:absolute;left:300px;top:150px;width:400px\">";
  for (int i = 0; i < 10; ++i) page += "<span class=label>Label " + std::to_string(i) + " </span>";
  page += "</div></body></html>";
  return page;
}

// The members are built in the order they are declared, and the layout is built from the document,
// styles, metrics and images. Those four must stay declared above it.
struct Page {
  Page()
      : doc(ParseDocument(platform::FromUtf8(PanelPage()), u"")),
        styles(doc),
        layout(doc, styles, metrics, images) {
    // The viewport matches the 800 by 480 rectangle that BM_PaintWholePage paints and the x range
    // that BM_HitTest probes.
    layout.SetViewport(800, 480);
    layout.Update();
  }
  ~Page() { doc->Clear(); }
  ComPtr<Document> doc;
  StyleResolver styles;
  FixedFontMetrics metrics;
  bench_support::FixedSizeImages images{48, 32};
  PageLayout layout;
};

// Takes the element at index size * 0.95, capped at the last one. For 400 repetitions that is
// index 380 of the sorted times.
double Percentile95(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<size_t>(s.size() * 0.95))];
}

// One page for all repetitions of a benchmark, as a shown page lives on.
Page& SharedPage() {
  // Made on the first call and never destroyed, so every benchmark that uses it sees the changes
  // left by the ones run before it.
  static Page* page = new Page;
  return *page;
}

void Relayout(benchmark::State& state, const std::function<void(Page&, int)>& change) {
  Page& page = SharedPage();
  // Shared by every Relayout benchmark and all their repetitions. Its parity flips on each change,
  // so each change sets the value the previous one did not.
  static int i = 0;
  for (auto _ : state) {
    change(page, i++);
    // The styles are invalidated after the change and before Update, so the relayout works from
    // the new inline style and not from cached styles.
    page.styles.Invalidate();
    benchmark::DoNotOptimize(page.layout.Update());
  }
  state.counters["elements"] = static_cast<double>(page.doc->AllElements().size());
}

void BM_RelayoutAfterHandleMove(benchmark::State& state) {
  Relayout(state, [](Page& p, int i) {
    // Moves the second handle between 95 px and 40 px.
    SetInlineStyleProperty(*p.doc->GetElementById(u"slider_handle_g_2"), u"top", i % 2 ? u"95px" : u"40px");
  });
}

void BM_RelayoutAfterButtonPress(benchmark::State& state) {
  Relayout(state, [](Page& p, int i) {
    // Swaps which of the two images is visible and toggles the text's weight, as a press and
    // release do.
    SetInlineStyleProperty(*p.doc->GetElementById(u"b3_img"), u"visibility", i % 2 ? u"hidden" : u"inherit");
    SetInlineStyleProperty(*p.doc->GetElementById(u"b3_img_1"), u"visibility",
                           i % 2 ? u"inherit" : u"hidden");
    SetInlineStyleProperty(*p.doc->GetElementById(u"b3_txt"), u"font-weight", i % 2 ? u"normal" : u"bold");
  });
}

void BM_RelayoutAfterTextChange(benchmark::State& state) {
  Relayout(state, [](Page& p, int i) {
    // Replaces the third slider's value text, so the layout must handle new text content.
    p.doc->GetElementById(u"slider_text_g_3")->SetTextContent(i % 2 ? u"100" : u"42");
  });
}

// The share of the style stage in the above.
void BM_StylesAlone(benchmark::State& state) {
  Page& page = SharedPage();
  for (auto _ : state) {
    page.styles.Invalidate();
    // Only the style stage runs here; the layout is not updated.
    page.styles.ResolveAll();
  }
}

void BM_PaintWholePage(benchmark::State& state) {
  // This benchmark builds its own Page before the loop, so setting it up is not timed and the
  // shared page's changes do not reach it.
  Page page;
  for (auto _ : state) {
    // A new painter for each iteration, so its recorded calls do not pile up.
    RecordingPainter painter(800, 480);
    page.layout.Paint(painter, Rect{0, 0, 800, 480});
    benchmark::DoNotOptimize(painter.calls().size());
  }
}

void BM_HitTest(benchmark::State& state) {
  Page page;
  int i = 0;
  // x moves 37 px per probe and wraps at 800. The line y = 200 crosses the slider gang and the
  // label block.
  for (auto _ : state) benchmark::DoNotOptimize(page.layout.HitTest(Point{(i++ * 37) % 800, 200}));
}

// One change per repetition: the statistics are those of single relayouts.
#define PER_CHANGE(bm)                \
  BENCHMARK(bm)                       \
      ->Iterations(1)                 \
      ->Repetitions(400)              \
      ->ReportAggregatesOnly(true)    \
      ->Unit(benchmark::kMicrosecond) \
      ->ComputeStatistics("p95", Percentile95)
// One change per repetition, 400 repetitions; only the aggregates are reported, including the p95.
PER_CHANGE(BM_RelayoutAfterHandleMove);
PER_CHANGE(BM_RelayoutAfterButtonPress);
PER_CHANGE(BM_RelayoutAfterTextChange);
PER_CHANGE(BM_StylesAlone);
// Painting and hit testing do not change the page, so they run as many iterations as usual.
BENCHMARK(BM_PaintWholePage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HitTest);

}  // namespace
