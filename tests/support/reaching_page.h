// A project whose start page tries to reach files outside its folder every
// way a page loads something (location and its methods, navigate, a script,
// a style sheet, a picture) and in every spelling (absolute, "file:" URLs,
// "..", a link in the project to a file or folder outside), for the tests
// that run a real program on it. Each try that is refused leaves the page
// where it is and it goes on to the next; when all were refused the page
// saves "Reach.xml" in the project through RazurOduzi.Persist, saying what
// it saw. A page outside that was shown instead never saves it (a page
// from elsewhere gets no objects library), nor does a page that was left.
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>

namespace test_support {

// Writes the start page `pageName` of `project` and the files it reaches
// for into `outside` (a folder beside the project); false when a file or
// link could not be made.
inline bool WriteReachingProject(const std::string& project, const std::string& outside,
                                 const std::string& pageName = "Start.html") {
  std::ofstream(outside + "/secret.html") << "<html><body><div id=secret>secret</div></body></html>\n";
  std::ofstream(outside + "/evil.js") << "var stolen = 'yes';\n";
  std::ofstream(outside + "/evil.css") << "#probe { width: 123px; }\n";
  std::ofstream(outside + "/pic.png") << "not even a picture";
  if (::symlink(outside.c_str(), (project + "/out-folder").c_str()) != 0) return false;
  if (::symlink((outside + "/secret.html").c_str(), (project + "/secret-link.html").c_str()) != 0)
    return false;
  std::string backslashed = outside;
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  std::ofstream page(project + "/" + pageName, std::ios::trunc);
  page << "<html><head>\n"
          "<link rel=stylesheet href='out-folder/evil.css'>\n"
          "<script src='file://"
       << outside
       << "/evil.js'></script>\n"
          "</head><body>\n"
          "<div id=probe style='position:absolute;height:4px'></div>\n"
          "<img id=pic src='"
       << outside
       << "/pic.png'>\n"
          "<script>\n"
          "var spellings = ['"
       << outside << "/secret.html', 'file:///" << outside << "/secret.html', 'file:\\\\\\\\" << backslashed
       << "\\\\secret.html',\n"
          "  '../"
       << outside.substr(outside.rfind('/') + 1)
       << "/secret.html', 'secret-link.html', 'out-folder/secret.html'];\n"
          "var ways = ['href', 'assign', 'replace', 'navigate', 'location'];\n"
          "var step = 0;\n"
          "function next() {\n"
          "  if (typeof RazurOduzi == 'undefined') { setTimeout(next, 10); return; }\n"
          "  if (step < spellings.length * ways.length) {\n"
          "    var url = spellings[step % spellings.length], way = ways[Math.floor(step / "
          "spellings.length)];\n"
          "    step++;\n"
          "    if (way == 'href') location.href = url;\n"
          "    else if (way == 'assign') location.assign(url);\n"
          "    else if (way == 'replace') location.replace(url);\n"
          "    else if (way == 'navigate') window.navigate(url);\n"
          "    else window.location = url;\n"
          "    setTimeout(next, 30);\n"
          "    return;\n"
          "  }\n"
          "  RazurOduzi.Persist('Reach', {stayed: 'yes', tried: step, stolen: typeof stolen,\n"
          "    picture: String(document.getElementById('pic').complete),\n"
          "    width: String(document.getElementById('probe').offsetWidth)});\n"
          "}\n"
          "next();\n"
          "</script></body></html>\n";
  return static_cast<bool>(page);
}

// What Reach.xml must hold once every try was refused; the desktop saves
// it as UTF-8, the panel as UTF-16 (read here for its ASCII).
inline bool ReachWasRefusedEverywhere(std::string reachXml) {
  if (reachXml.size() >= 2 && reachXml[0] == '\xFF' && reachXml[1] == '\xFE') {
    std::string ascii;
    for (size_t i = 2; i + 1 < reachXml.size(); i += 2) ascii.push_back(reachXml[i]);
    reachXml = ascii;
  }
  return reachXml.find(">yes</stayed>") != std::string::npos &&
         reachXml.find(">30</tried>") != std::string::npos &&
         reachXml.find(">undefined</stolen>") != std::string::npos &&
         reachXml.find(">false</picture>") != std::string::npos &&
         reachXml.find(">123</width>") == std::string::npos;
}

}  // namespace test_support
