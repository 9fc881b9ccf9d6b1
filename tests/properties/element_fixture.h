// Description resources shaped like the shipped ones for the button, the
// slider gang and the preset gang, cut down to the rows the tests use.
#pragma once

#include <string>

#include "property_test_util.h"

namespace property_test {

// The compound click scripts, exactly as the resources write them.
inline std::u16string ByteGroup() { return uR"((0[xX][a-fA-F0-9]{1,2}|\d{0,3}))"; }
// Each script is one string of the form pattern|replacement. ByteGroup matches 0x with one or two
// hex digits, or up to three decimal digits, which can also be none. Here three byte groups
// between commas become $1, $2 and $3.
inline std::u16string ProgramPresetExpression() {
  return std::u16string(uR"(Global\.ProgramPreset\(\s*)") + ByteGroup() + uR"(\s*,\s*)" + ByteGroup() +
         uR"(\s*,\s*)" + ByteGroup() + uR"(\s*\)|Global.ProgramPreset($1,$2,$3))";
}
inline std::u16string SendOrbelExpression() {
  // The first group takes the packet type and becomes $1 in the replacement, followed by six byte
  // groups as $2 to $7.
  std::u16string pattern =
      uR"(RazurOduzi\.NetworkHandler\.SendPacket\(\s*\[\s*(0[xX][15][cC]|(?:28|92))\s*,\s*)";
  // The prefix already ends in a comma pattern, so only the groups after the first get a separator
  // in front of them.
  for (int i = 0; i < 6; ++i) pattern += (i ? uR"(\s*,\s*)" : u"") + ByteGroup();
  return pattern + uR"(\s*\]\)|RazurOduzi.NetworkHandler.SendPacket([$1,$2,$3,$4,$5,$6,$7]))";
}
// The action word is captured as $1 and the digits as $2. The digits may be empty, as in
// StopTask().
inline std::u16string TaskExpression() {
  return uR"(TaskRunner\.(StartTask|StopTask|PauseTask)\((\d*)\)|TaskRunner.$1($2))";
}
inline std::u16string SwapPageExpression() {
  // plain matches one character that a Windows file name cannot hold.
  const std::u16string plain = uR"([^\\/:*?"<>|])";
  // The optional prefix is a drive letter, a \\share\folder start, or up to two characters
  // followed by a slash of either kind.
  const std::u16string prefix = uR"((?:[a-zA-Z]:|\\\\)" + plain + uR"(+\\)" + plain + uR"(+|.{0,2}[\\/])?)";
  // The path goes on with backslash-separated parts and ends in a dot and an extension. For
  // example, sub\b.html matches as the parts "sub" and "\b", then ".html".
  const std::u16string path = prefix + uR"((?:\\?)" + plain + uR"(+)+\.)" + plain + u"+";
  // The whole quoted path is group $1, which is put back between quotes in the replacement.
  return std::u16string(uR"(RazurOduzi\.GoToPage\(\s*")") + u"(" + path + u")" +
         uR"("\s*\)|RazurOduzi.GoToPage("$1"))";
}

// An XML attribute value in single quotes.
inline std::u16string XmlAttr(std::u16string text) {
  // Only &, < and the single quote are escaped. The value is wrapped in single quotes, so double
  // quotes and > can stay as they are.
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'&')
      out += u"&amp;";
    else if (c == u'<')
      out += u"&lt;";
    else if (c == u'\'')
      out += u"&apos;";
    else
      out += c;
  }
  return u"'" + out + u"'";
}

// The compound row is a read-only, unescaped onclick row. paramNames lists the argument parts in
// the same order as the expression's groups $1, $2 and so on. Each part matches the propname of an
// Argument row whose host is name.
inline std::u16string Compound(const std::u16string& name, const std::u16string& expression,
                               const std::u16string& paramNames) {
  return u"<attributeproperty id='onclick' name='" + name +
         u" command' attname='onclick' paramtype='multiprop'"
         u" propertytype='text' readonly='true' escape='false'><multiprops name='" +
         name + u"' expr=" + XmlAttr(expression) + u" paramnames='" + paramNames + u"'/></attributeproperty>";
}

// The param text must end the opening tag and hold any child elements, because the closing tag is
// appended straight after it. By default it is a spin from 0 to 255.
inline std::u16string Argument(const std::u16string& host, const std::u16string& part,
                               const std::u16string& name,
                               const std::u16string& param = u"paramtype='spin'><spin min='0' max='255'/>") {
  return u"<multiproperty name='" + name + u"' host='" + host + u"' propname='" + part + u"' " + param +
         u"</multiproperty>";
}

// Three mapclass entries name no category and share their class name with a propcategory;
// swap_page names pagelink instead. Theme and Behaviour both write the class attribute, each with
// its own classtype.
inline std::u16string ButtonResource() {
  return Doc(
      u"<categorymap><mapclass classname='programpreset'/><mapclass classname='sendorbel'/>"
      u"<mapclass classname='taskblah'/><mapclass classname='swap_page' category='pagelink'/></categorymap>"
      u"<propcategory name='default'>"
      u"  <attributeproperty id='ID' name='ID' attname='id'/>"
      u"  <attributeproperty id='Text' name='Text' attname='text'/>"
      u"  <attributeproperty id='Theme' name='Theme' attname='class' propertytype='class' "
      u"paramtype='class'><classtype type='button-theme'/></attributeproperty>"
      u"  <attributeproperty id='Behaviour' name='Behaviour' attname='class' propertytype='class' "
      u"paramtype='class'><classtype type='button-behaviour'/></attributeproperty>"
      u"  <attributeproperty id='Left' name='Left' stylename='left' propertytype='pixels' recreate='false'/>"
      u"  <attributeproperty id='Font' name='Font' stylename='font-family' recreate='false' escape='false'/>"
      u"  <attributeproperty id='Script' name='Script' attname='onclick' escape='false'/>"
      u"</propcategory>"
      u"<propcategory name='programpreset'>" +
      Compound(u"programpreset", ProgramPresetExpression(), u"area join preset") +
      Argument(u"programpreset", u"area", u"Area") + Argument(u"programpreset", u"join", u"Join") +
      Argument(u"programpreset", u"preset", u"Preset") + u"</propcategory><propcategory name='sendorbel'>" +
      Compound(u"sendorbel", SendOrbelExpression(), u"sync b1 b2 b3 b4 b5 b6") +
      Argument(u"sendorbel", u"sync", u"Packet Type",
               u"paramtype='option'><options usevalue='true'><option name='Logical' val='0x1c'/><option "
               u"name='Physical' val='0x5c'/></options>") +
      Argument(u"sendorbel", u"b1", u"Byte 1") + Argument(u"sendorbel", u"b6", u"Byte 6") +
      u"</propcategory><propcategory name='taskblah'>" +
      Compound(u"taskblah", TaskExpression(), u"taskaction taskid") +
      Argument(
          u"taskblah", u"taskaction", u"Task Action",
          u"paramtype='option'><options usevalue='true'><option name='Start Task' val='StartTask'/>"
          u"<option name='Stop Task' val='StopTask'/><option name='Pause Task' val='PauseTask'/></options>") +
      Argument(u"taskblah", u"taskid", u"Task ID") + u"</propcategory><propcategory name='pagelink'>" +
      Compound(u"swappage", SwapPageExpression(), u"filename") +
      Argument(u"swappage", u"filename", u"FName",
               u"propertytype='file' paramtype='file'><filetype filter='HTML Files "
               u"(*.html,*.htm)|*.html;*.htm||' relative='project'/>") +
      u"<attributeproperty id='SwapPage' name='Page' attname='onclick' propertytype='file' paramtype='file'>"
      u"<filetype relative='project'/></attributeproperty>"
      u"</propcategory>");
}

// The Addressing options are named logical and physical, like the two categories that hold each
// mode's rows. Those spin rows have no spin element, and Orientation has a default value.
inline std::u16string SliderGangResource() {
  return Doc(
      u"<propcategory name='default'>"
      u"  <attributeproperty id='ID' name='ID' attname='id'/>"
      u"  <attributeproperty id='Addressing' name='Addressing' paramtype='option'>"
      u"    <options><option name='logical'/><option name='physical'/></options></attributeproperty>"
      u"  <attributeproperty id='Orientation' name='Orientation' attname='orientation' "
      u"defaultvalue='Horizontal'/>"
      u"</propcategory>"
      u"<propcategory name='logical'>"
      u"  <attributeproperty id='Area' name='Area' attname='area' paramtype='spin'/>"
      u"  <attributeproperty id='Join' name='Join' attname='join' paramtype='spin'/>"
      u"</propcategory>"
      u"<propcategory name='physical'>"
      u"  <attributeproperty id='DeviceCode' name='Device code' attname='devicecode' paramtype='spin'/>"
      u"  <attributeproperty id='BoxNumber' name='Box number' attname='boxnumber' paramtype='spin'/>"
      u"</propcategory>");
}

// The preset gang has only an ID row and a Rows spin.
inline std::u16string PresetGangResource() {
  return Doc(
      u"<propcategory name='default'>"
      u"  <attributeproperty id='ID' name='ID' attname='id'/>"
      u"  <attributeproperty id='Rows' name='Rows' attname='rows' paramtype='spin'/>"
      u"</propcategory>");
}

}  // namespace property_test
