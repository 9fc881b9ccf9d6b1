// The object XML format: a tree of named, typed values kept as an XML
// document. Shared by the reader, the value builders and the writers.
//
// Two written forms exist. The element form (root `root_object`, one
// element per member, the value as the element's text, `item` elements with
// an `Index` attribute for members with integer names) is what this system
// writes and all its files use. The attribute form (root `OB`, members as
// `OB` and `PROP` elements with `Name`, `Value` and `Type` attributes) is
// written by the stream writer only. Readers accept both.
//
// Type names ("Integer", "UInteger", "Float", "Number", "Bool", "Object",
// "Array", and class types, which contain a dot) are compared without regard
// to case; anything else, and no type at all, is a string.
//
// Numbers are written and read the same on every machine: "." as the
// decimal separator, the shortest text that reads back as the same number,
// never the user's locale. A "Float" written elsewhere with a decimal comma
// ("2,5": one comma and no point) is read as well.
//
// Class types name a registered class by its ProgID. A file must not be able
// to create any class it likes, so only the classes on the allow-list below
// are ever created from a file; any other class type reads as a null object,
// as an unregistered one does.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/automation.h"

// Type names as the writer spells them.
inline constexpr char16_t kObjectXmlInteger[] = u"Integer";
inline constexpr char16_t kObjectXmlUInteger[] = u"UInteger";
inline constexpr char16_t kObjectXmlFloat[] = u"Float";
inline constexpr char16_t kObjectXmlNumber[] = u"Number";
inline constexpr char16_t kObjectXmlBool[] = u"Bool";
inline constexpr char16_t kObjectXmlString[] = u"string";
inline constexpr char16_t kObjectXmlObject[] = u"Object";
inline constexpr char16_t kObjectXmlArray[] = u"Array";

// Element and attribute names of the two forms.
inline constexpr char16_t kObjectXmlRoot[] = u"root_object";
inline constexpr char16_t kObjectXmlItem[] = u"item";
inline constexpr char16_t kObjectXmlIndexAttr[] = u"Index";
inline constexpr char16_t kObjectXmlTypeAttr[] = u"Type";
inline constexpr char16_t kObjectXmlOb[] = u"Ob";
inline constexpr char16_t kObjectXmlProp[] = u"Prop";
inline constexpr char16_t kObjectXmlNameAttr[] = u"Name";
inline constexpr char16_t kObjectXmlValueAttr[] = u"Value";

// What a type name stands for.
enum class ObjectXmlKind {
  kString,  // no type, "string", or a name of no meaning
  kInteger,
  kUInteger,
  kFloat,  // "Float" and "Number"
  kBool,
  kObject,
  kArray,
  kClass,  // contains a dot: a ProgID
};
ObjectXmlKind ClassifyObjectXmlType(std::u16string_view typeName);
ObjectXmlKind ClassifyObjectXmlType(std::string_view typeName);  // the name in UTF-8

// "object" or "array" in any case, and, unless classes are not wanted, any
// name with a dot in it.
enum class ObjectXmlClassTypes { kContainers, kNotContainers };
bool IsObjectXmlContainerType(std::u16string_view typeName,
                              ObjectXmlClassTypes classes = ObjectXmlClassTypes::kContainers);
bool IsObjectXmlContainerType(std::string_view typeName,  // the name in UTF-8
                              ObjectXmlClassTypes classes = ObjectXmlClassTypes::kContainers);

// The value of a scalar element: the text converted to the type's VARIANT
// type (Integer VT_I4, UInteger VT_UI4, Float and Number VT_DECIMAL, or
// VT_R8 for a number a decimal cannot hold, Bool VT_BOOL), or VT_BSTR
// holding the text unchanged when the type is a string type or the text does
// not convert. `out` must be empty or cleared; it is overwritten.
HRESULT ObjectXmlValueFromText(std::u16string_view text, std::u16string_view typeName, VARIANT* out);

// The number that ObjectXmlValueFromText makes of an "Integer", "UInteger"
// or "Float" text, as script takes it (a double), for the texts the writer
// writes, without the general conversion: plain decimal integers, and
// decimal numbers of at most 15 significant digits with a point and an
// exponent of 22 at most either way. False for any other text, which the
// general conversion reads.
bool ObjectXmlNumberFromText(std::u16string_view text, ObjectXmlKind kind, double* value);
bool ObjectXmlNumberFromText(std::string_view text, ObjectXmlKind kind, double* value);  // in UTF-8

// The number the general conversion makes of a "Float" text, as script
// takes it, for the writer's texts that ObjectXmlNumberFromText leaves to
// it: the shortest texts of 16 or 17 significant digits, and zero. Any
// such text of a number well inside the range of doubles reads as the
// double nearest to it (the general conversion's decimal, where it holds
// the number, gives the same double), and every zero as +0 (a decimal has
// no negative zero). False for any other text.
bool ObjectXmlLongFloatFromText(std::u16string_view text, double* value);
bool ObjectXmlLongFloatFromText(std::string_view text, double* value);  // in UTF-8

// The type name and value text a scalar is written with: "Integer" and
// "UInteger" for 8- to 32-bit integers, "Float" for floating-point and
// decimal numbers, "Bool" with "True" or "False"; every other value (strings,
// dates, currency, 64-bit integers) as its text without a type. A value with
// no text form (null, arrays, errors) gives no type and empty text. Objects
// are not scalars: the caller types them.
void ObjectXmlTextOfValue(const VARIANT& value, std::u16string* typeName, std::u16string* text);

// A member name that is the canonical decimal text of a 32-bit signed
// integer ("7", "-1"; not "07", "+7", "-0" or " 7"): such members are
// written as `item` elements with an `Index` attribute.
bool IsObjectXmlIndexName(std::u16string_view name);
// The names the writer writes as `item` elements: those above, and the
// canonical decimal texts of the larger indices a script array may have
// (up to 4294967294), which are no XML names either. Readers take any Index.
bool IsObjectXmlItemName(std::u16string_view name);

// The system path of a file of the format: folder, a backslash, the base
// name, and ".xml" unless the name already ends with exactly ".xml" (so
// "Config.XML" becomes "Config.XML.xml").
std::u16string ObjectXmlFilePath(std::u16string_view folder, std::u16string_view baseName);

// ---- Class types that a file may create ----

// Adds a ProgID (matched without regard to case) to the classes that object
// XML files may create. The objects library calls it when it registers a
// class whose objects it saves in this format. "Lumivane.Schedule" and
// "Lumivane.PublicHoliday" are on the list from the start: the schedule files
// name them. Being on the list does not register the class: a listed class
// that is not registered still reads as null. Thread-safe.
void AllowObjectXmlClass(std::u16string_view progId);
// Whether a file may create the class named by this type.
bool IsObjectXmlClassAllowed(std::u16string_view progId);
