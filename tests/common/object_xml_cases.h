// The object XML cases shared by the tests of the reader, the script value
// builder and the writer. Each row is one document and what each part makes
// of it; a column left null does not apply to that part.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace objxml_test {

struct ObjectXmlCase {
  const char* name;
  // The file, byte for byte (UTF-8).
  const char* xml;
  // The reader's calls on a builder (RecordingBuilder's trace).
  const char* trace;
  // What CJScriptReadHelper makes of the file (ScriptEngine::Dump of its
  // result; "null" for none).
  const char* value;
  // A script expression whose value the writer writes as exactly `xml`.
  const char16_t* source;
};

// Files written by the writer are laid out with CR LF and TABs; files that
// only the reader meets are written as people write them.
inline const ObjectXmlCase kObjectXmlCases[] = {
    // -- The element form as the writer lays it out --
    {"ConfigFourLines",
     "<root_object Type=\"Object\">\r\n"
     "\t<PacketDelay Type=\"Integer\">50</PacketDelay>\r\n"
     "\t<StartPage>main.htm</StartPage>\r\n"
     "</root_object>",
     "S(root_object,Object) V(PacketDelay,50,Integer) E V(StartPage,main.htm,string) E E",
     "{PacketDelay:50,StartPage:\"main.htm\"}", u"({PacketDelay: 50, StartPage: 'main.htm'})"},
    {"ArrayOfTwoStrings",
     "<root_object Type=\"Object\">\r\n"
     "\t<List Type=\"Array\">\r\n"
     "\t\t<item Index=\"0\">a</item>\r\n"
     "\t\t<item Index=\"1\">b</item>\r\n"
     "\t</List>\r\n"
     "</root_object>",
     "S(root_object,Object) S(List,Array) V(0,a,string) E V(1,b,string) E E E", "{List:[\"a\",\"b\"]}",
     u"({List: ['a', 'b']})"},
    {"EmptyArray",
     "<root_object Type=\"Object\">\r\n"
     "\t<List Type=\"Array\">\r\n"
     "\t</List>\r\n"
     "</root_object>",
     "S(root_object,Object) S(List,Array) E E", "{List:[]}", u"({List: []})"},
    {"ObjectMemberNamedFive",
     "<root_object Type=\"Object\">\r\n"
     "\t<item Index=\"5\">five</item>\r\n"
     "</root_object>",
     nullptr, "{5:\"five\"}", u"({5: 'five'})"},
    {"ArrayOfNumbers",  // items carry Type before Index
     "<root_object Type=\"Object\">\r\n"
     "\t<List Type=\"Array\">\r\n"
     "\t\t<item Type=\"Integer\" Index=\"0\">1</item>\r\n"
     "\t\t<item Type=\"Float\" Index=\"1\">2.5</item>\r\n"
     "\t</List>\r\n"
     "</root_object>",
     nullptr, "{List:[1,2.5]}", u"({List: [1, 2.5]})"},
    {"RootArray",
     "<root_object Type=\"Array\">\r\n"
     "\t<item Index=\"0\">x</item>\r\n"
     "\t<item Index=\"1\" Type=\"Object\">\r\n"
     "\t</item>\r\n"
     "</root_object>",
     "S(root_object,Array) V(0,x,string) E S(1,Object) E E", "[\"x\",{}]", u"(['x', {}])"},
    {"Booleans",
     "<root_object Type=\"Object\">\r\n"
     "\t<On Type=\"Bool\">True</On>\r\n"
     "\t<Off Type=\"Bool\">False</Off>\r\n"
     "</root_object>",
     nullptr, "{On:true,Off:false}", u"({On: true, Off: false})"},
    {"DateIsText",  // no Type: reads back as a string
     "<root_object Type=\"Object\">\r\n"
     "\t<When>2020-01-02 03:04:05</When>\r\n"
     "</root_object>",
     nullptr, "{When:\"2020-01-02 03:04:05\"}", u"({When: new Date(2020, 0, 2, 3, 4, 5)})"},
    {"EscapedText",  // a carriage return is kept as a reference, so it reads back
     "<root_object Type=\"Object\">\r\n"
     "\t<T>a&lt;b &amp; \"c\" &gt; 'd'</T>\r\n"
     "\t<N>one&#13;\ntwo\tthree  </N>\r\n"
     "</root_object>",
     "S(root_object,Object) V(T,a<b & \"c\" > 'd',string) E V(N,one\r\ntwo\tthree  ,string) E E",
     "{T:\"a<b & \\\"c\\\" > 'd'\",N:\"one\\r\\ntwo\\tthree  \"}",
     u"({T: 'a<b & \"c\" > \\'d\\'', N: 'one\\r\\ntwo\\tthree  '})"},
    {"NestedContainers",
     "<root_object Type=\"Object\">\r\n"
     "\t<A Type=\"Object\">\r\n"
     "\t\t<B Type=\"Object\">\r\n"
     "\t\t\t<C Type=\"Integer\">1</C>\r\n"
     "\t\t</B>\r\n"
     "\t</A>\r\n"
     "\t<D Type=\"Array\">\r\n"
     "\t\t<item Index=\"0\" Type=\"Array\">\r\n"
     "\t\t</item>\r\n"
     "\t\t<item Index=\"1\" Type=\"Array\">\r\n"
     "\t\t\t<item Index=\"0\" Type=\"Object\">\r\n"
     "\t\t\t</item>\r\n"
     "\t\t</item>\r\n"
     "\t</D>\r\n"
     "</root_object>",
     nullptr, "{A:{B:{C:1}},D:[[],[{}]]}", u"({A: {B: {C: 1}}, D: [[], [{}]]})"},
    {"SerialisableMember",  // declared properties in table order, then dynamic members
     "<root_object Type=\"Object\">\r\n"
     "\t<Thing Type=\"lvtest.thing\">\r\n"
     "\t\t<Name>lamp</Name>\r\n"
     "\t\t<Count Type=\"Integer\">3</Count>\r\n"
     "\t\t<Mask Type=\"UInteger\">4000000000</Mask>\r\n"
     "\t\t<Extra>x</Extra>\r\n"
     "\t</Thing>\r\n"
     "</root_object>",
     nullptr, "{Thing:<lvtest.thing>{Name:\"lamp\",Count:3,Mask:4000000000,Extra:\"x\"}}",
     u"(function () { var t = new ActiveXObject('LvTest.Thing'); t.Name = 'lamp'; t.Count = 3;"
     u" t.Mask = 4000000000; t.Extra = 'x'; return {Thing: t}; })()"},
    {"SerialisableRoot",
     "<root_object Type=\"lvtest.thing\">\r\n"
     "\t<Name>r</Name>\r\n"
     "\t<Count Type=\"Integer\">-2</Count>\r\n"
     "\t<Mask Type=\"UInteger\">0</Mask>\r\n"
     "</root_object>",
     "S(root_object,lvtest.thing) V(Name,r,string) E V(Count,-2,Integer) E V(Mask,0,UInteger) E E",
     "<lvtest.thing>{Name:\"r\",Count:-2,Mask:0}",
     u"(function () { var t = new ActiveXObject('LvTest.Thing'); t.Name = 'r'; t.Count = -2; return t; })()"},

    // -- Value texts --
    {"BoolTexts",  // any letter case, or a number; anything else stays text
     "<root_object Type=\"Object\"><A Type=\"Bool\">TRUE</A><B Type=\"Bool\">yes</B><C Type=\"bool\">0</C>"
     "<D Type=\"BOOL\">False</D><E Type=\"Bool\">maybe</E></root_object>",
     nullptr, "{A:true,B:\"yes\",C:false,D:false,E:\"maybe\"}", nullptr},
    {"IntegerTexts",  // out of range or not a number: the text
     "<root_object Type=\"Object\"><A Type=\"Integer\">12abc</A><B Type=\"integer\">-7</B>"
     "<C Type=\"UInteger\">4000000000</C><D Type=\"Integer\">2147483648</D><E Type=\"UInteger\">-1</E>"
     "</root_object>",
     nullptr, "{A:\"12abc\",B:-7,C:4000000000,D:\"2147483648\",E:\"-1\"}", nullptr},
    {"FloatTexts",  // the point, one decimal comma, numbers a decimal cannot hold
     "<root_object Type=\"Object\"><A Type=\"Float\">2.5</A><B Type=\"Float\">2,5</B>"
     "<C Type=\"Number\">1E+300</C><D Type=\"Float\">1,234.5</D><E Type=\"Float\">1,2,3</E>"
     "<F Type=\"Float\">5E-324</F><G Type=\"Float\">-Infinity</G><H Type=\"Float\">0.1</H></root_object>",
     nullptr, "{A:2.5,B:2.5,C:1E+300,D:\"1,234.5\",E:\"1,2,3\",F:5E-324,G:-Infinity,H:0.1}", nullptr},
    {"LeadingSpaceDropped",  // leading white space goes, trailing stays
     "<root_object Type=\"Object\"><A>  \r\nx </A></root_object>", "S(root_object,Object) V(A,x ,string) E E",
     "{A:\"x \"}", nullptr},
    {"UnicodeLeadingSpaceDropped",  // any white space, not only ASCII's: no-break, ideographic, em, NEL
     "<root_object Type=\"Object\"><A>\xC2\xA0\xE3\x80\x80\xE2\x80\x83\xC2\x85\t x\xC2\xA0</A>"
     "<B Type=\"Integer\">\xE2\x80\xA8"
     "5</B></root_object>",
     "S(root_object,Object) V(A,x\xC2\xA0,string) E V(B,5,Integer) E E", "{A:\"x\xC2\xA0\",B:5}", nullptr},
    {"TextInChunks",  // references and CDATA split the text; it arrives once
     "<root_object Type=\"Object\">\n  <A>x&amp;y</A>\n  <B><![CDATA[<b>]]></B>\n</root_object>",
     "S(root_object,Object) V(A,x&y,string) E V(B,<b>,string) E E", "{A:\"x&y\",B:\"<b>\"}", nullptr},
    {"ReferencesAndPrefixesInAttributes",  // Type and Index as their references spell them; a prefixed
                                           // Type is another attribute
     "<root_object Type=\"Obj&#101;ct\" xmlns:p=\"urn:p\"><A Type=\"Integ&#x65;r\" Index=\"1&#50;\">5</A>"
     "<B Index=\"&#x31;&amp;&lt;the seventeenth&gt;\">6</B><C p:Type=\"Integer\">7</C></root_object>",
     "S(root_object,Object) V(12,5,Integer) E V(1&<the seventeenth>,6,string) E V(C,7,string) E E",
     "{12:5,1&<the seventeenth>:\"6\",C:\"7\"}", nullptr},
    {"IndexNamesTheMember",
     "<root_object Type=\"Object\"><Count Type=\"Integer\" Index=\"3\">7</Count></root_object>",
     "S(root_object,Object) V(3,7,Integer) E E", "{3:7}", nullptr},
    {"LaterDuplicateWins", "<root_object Type=\"Object\"><A>1</A><A Type=\"Integer\">2</A></root_object>",
     nullptr, "{A:2}", nullptr},
    {"LaterDuplicateReplacesAContainer",  // and a container a value met before; the name keeps its place
     "<root_object Type=\"Object\"><A Type=\"Object\"><B>1</B></A><C>3</C><A>2</A>"
     "<C Type=\"Array\"><item Index=\"0\">x</item></C></root_object>",
     nullptr, "{A:\"2\",C:[\"x\"]}", nullptr},
    {"AttributeNamesInAnyCase",  // of two names that differ in case only, the first counts
     "<root_object TYPE=\"Object\"><A type=\"Integer\" INDEX=\"3\">5</A><B Type=\"Integer\" "
     "type=\"Bool\">7</B>"
     "</root_object>",
     "S(root_object,Object) V(3,5,Integer) E V(B,7,Integer) E E", "{3:5,B:7}", nullptr},

    // -- Finding the root --
    {"SettingsAroundRoot",  // elements before the root contribute nothing
     "<settings><root_object Type=\"Object\"><A Type=\"Integer\">1</A></root_object></settings>",
     "S(root_object,Object) V(A,1,Integer) E E E", "{A:1}", nullptr},
    {"RootObjectXIsARoot", "<root_objectX Type=\"Object\"><A>1</A></root_objectX>",
     "S(root_objectX,Object) V(A,1,string) E E", "{A:\"1\"}", nullptr},
    {"ObjIsNotARoot", "<obj><Prop Name=\"A\" Value=\"1\"/></obj>", "E E", "null", nullptr},
    {"ScalarRootGivesNothing", "<root_object>text</root_object>", "V(root_object,text,string) E", "null",
     nullptr},
    {"ScalarHoldsNoElements",  // a root without Type is a string: nothing inside it counts
     "<root_object><A Type=\"Object\"><B>1</B></A>t</root_object>", "V(root_object,t,string) E", "null",
     nullptr},
    {"ElementsInsideAScalarArePassedOver",  // the scalar keeps its own text; what follows is unaffected
     "<root_object Type=\"Object\"><S>a<X Type=\"Object\"><Y>1</Y></X>b</S><T>2</T></root_object>",
     "S(root_object,Object) V(S,ab,string) E V(T,2,string) E E", "{S:\"ab\",T:\"2\"}", nullptr},

    // -- The attribute form --
    {"AttributeFormLowerCase", "<ob><Prop name=\"A\" value=\"1\" type=\"integer\"/></ob>",
     "S(,Object) V(A,1,integer) E E", "{A:1}", nullptr},
    {"AttributeFormOtherElement",  // passed over; what is inside it counts
     "<Ob Type=\"Object\"><Prop Name=\"A\" Value=\"1\" Type=\"Integer\"/><Note><Prop Name=\"B\" "
     "Value=\"b\"/></Note>"
     "<Ob Name=\"C\" Type=\"Array\"><Prop Name=\"0\" Value=\"2.5\" Type=\"Float\"/></Ob></Ob>",
     "S(,Object) V(A,1,Integer) E O V(B,b,) E E S(C,Array) V(0,2.5,Float) E E E", "{A:1,B:\"b\",C:[2.5]}",
     nullptr},

    // -- Class types --
    {"UnregisteredClassRoot", "<root_object Type=\"Lumivane.Nothing\"><A>1</A></root_object>",
     "S(root_object,Lumivane.Nothing) V(A,1,string) E E", "null", nullptr},
    {"OnlyAllowedClasses",  // a registered class that is not allowed gives null, and nothing inside it is
                            // made
     "<root_object Type=\"Object\"><T Type=\"LvTest.Forbidden\"><Name>x</Name><In Type=\"Object\"/></T>"
     "<U Type=\"lvtest.thing\"><Name>y</Name><Count "
     "Type=\"Integer\">2</Count><More>m</More></U></root_object>",
     nullptr, "{T:null,U:<lvtest.thing>{Name:\"y\",Count:2,Mask:0,More:\"m\"}}", nullptr},
};

// The cases that fill the column.
template <typename Column>
std::vector<ObjectXmlCase> CasesWith(Column ObjectXmlCase::*column) {
  std::vector<ObjectXmlCase> cases;
  for (const ObjectXmlCase& c : kObjectXmlCases) {
    if (c.*column) cases.push_back(c);
  }
  return cases;
}

inline void PrintTo(const ObjectXmlCase& c, std::ostream* os) { *os << c.name; }

inline std::string CaseName(const testing::TestParamInfo<ObjectXmlCase>& info) { return info.param.name; }

}  // namespace objxml_test
