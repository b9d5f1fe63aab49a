/*
 * Turns a report definition's XML text into a TReportFile, rejecting anything unknown or
 * inconsistent with an EDefinitionError that names the file and line. ReadDefinitionFile loads the
 * file and hands the text to ParseDefinition, which runs one TReader. Read checks the root and its
 * version, reads summary, options and page, then the main report's tables, parameters, query and
 * layout, then the readiness query. Subreports are read by the same ReadReportBody while their
 * parent's sections are read and are appended in document order. Parameters come before the SQL
 * and templates that resolve names against them.
 */
#include "DefinitionReader.h"

#include "platform/text/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <set>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

namespace mv::rpe {

// The message reads "file:line: reason", or "file: reason" when the line is 0 or less; file, line
// and reason are also kept apart for callers.
EDefinitionError::EDefinitionError(std::string file, int line, const std::string& what)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what),
      FFile(std::move(file)),
      FLine(line),
      FReason(what) {}

namespace {

// True for a letter or _ followed by letters, digits and _ only: "_a1" passes, "1a", "a-b" and ""
// do not.
bool IsName(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Removes the indentation common to all non-blank lines and blank lines at
// both ends, so that text indented with its XML reads as written.
std::string Dedent(std::string_view text) {
  // Splits on '\n' and drops one trailing '\r' per line, so CRLF text dedents the same as LF text;
  // text without a newline gives one line.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  auto blank = [](std::string_view l) { return text::TrimWhitespace(l).empty(); };
  while (!lines.empty() && blank(lines.front())) lines.erase(lines.begin());
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  // Spaces and tabs each count as one character of indentation. Example: "    a" and "      b"
  // give an indent of 4, so the result is "a" and "  b".
  std::size_t indent = std::string_view::npos;
  for (std::string_view l : lines) {
    if (blank(l)) continue;
    std::size_t n = 0;
    while (n < l.size() && (l[n] == ' ' || l[n] == '\t')) ++n;
    indent = std::min(indent, n);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (i) out += '\n';
    // Blank lines inside the text become empty lines, keeping the line count; trailing spaces and
    // tabs are cut from every other line.
    if (!blank(l)) {
      l.remove_prefix(std::min(indent, l.size()));
      while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
      out += l;
    }
  }
  return out;
}

// Tells the section readers which section they are in: ReadTemplate uses Kind to allow page
// numbers or totals, and SectionCode (kind * 1000 + group index, as in TReportDef::Sections)
// becomes a subreport's PlacedInSection.
struct TSectionContext {
  enum class TKind { ReportHeader, PageHeader, GroupHeader, Detail, GroupFooter, ReportFooter, PageFooter };
  TKind Kind;
  int GroupIndex = -1;
  int SectionCode = 0;
  const char* Element;
};

// Used once per parse: it keeps a view of the text, which must outlive it, builds FFileDef, and
// remembers subreport names across the whole file so duplicates are caught between sections.
class TReader {
 public:
  // Records the offset after each newline; with the initial 0 in FLineStarts this lets LineAt find
  // a line by binary search.
  TReader(std::string_view text, std::string fileName) : FText(text), FFile(std::move(fileName)) {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') FLineStarts.push_back(i + 1);
  }

  TReportFile Read() {
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer(FText.data(), FText.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r)
      throw EDefinitionError(FFile, LineAt(static_cast<std::size_t>(std::max<std::ptrdiff_t>(r.offset, 0))),
                             std::string("not well-formed XML: ") + r.description());
    pugi::xml_node root = doc.document_element();
    if (!root || std::strcmp(root.name(), "report") != 0)
      throw EDefinitionError(FFile, root ? Line(root) : 1,
                             std::string("the root element must be <report>, not <") + (root ? root.name() : "") + ">");
    CheckAttributes(root, {"version"});
    pugi::xml_attribute version = root.attribute("version");
    if (!version)
      throw Error(root, "<report> has no version attribute; write version=\"" +
                            std::to_string(kDefinitionFormatVersion) + "\"");
    // ParseIntText accepts digits only, so "0", "-1" and "1.0" are rejected, and versions above
    // kDefinitionFormatVersion are refused rather than read in part.
    auto v = ParseIntText(version.value());
    if (!v || *v < 1)
      throw Error(root, std::string("version \"") + version.value() + "\" is not a format version number");
    if (*v > kDefinitionFormatVersion)
      throw Error(root, "format version " + std::to_string(*v) + " is newer than this engine reads (up to " +
                            std::to_string(kDefinitionFormatVersion) + ")");
    FFileDef.Path = FFile;
    FFileDef.FormatVersion = static_cast<int>(*v);
    FFileDef.Main.Line = Line(root);
    // The main report is named after the file: directory and last extension are cut, e.g.
    // "/r/sales.v2.xml" gives "sales.v2"; dot > 0 keeps a name such as ".x" whole.
    std::string base = FFile;
    if (auto slash = base.find_last_of('/'); slash != std::string::npos) base.erase(0, slash + 1);
    if (auto dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.erase(dot);
    FFileDef.Main.Name = base;

    // Each top-level element may appear at most once; tables, parameters, query and layout are
    // read by ReadReportBody.
    CheckChildren(root, {"summary", "options", "page", "tables", "parameters", "query", "readiness", "layout"}, true);
    if (auto n = root.child("summary")) ReadSummary(n);
    if (auto n = root.child("options")) ReadOptions(n);
    if (auto n = root.child("page")) ReadPage(n);
    ReadReportBody(root, FFileDef.Main, true);
    // Read after the main body because its placeholders are matched against the main report's
    // parameters and it needs the main report's tables.
    if (auto n = root.child("readiness")) ReadReadiness(n);
    return std::move(FFileDef);
  }

 private:
  std::string_view FText;
  std::string FFile;
  std::vector<std::size_t> FLineStarts{0};
  TReportFile FFileDef;
  std::set<std::string> FSubreportNames;

  // upper_bound counts the line starts at or before the offset, which is the 1-based line. With
  // "a\nb" the starts are {0, 2}: offset 0 gives 1, offset 2 gives 2.
  int LineAt(std::size_t offset) const {
    auto it = std::upper_bound(FLineStarts.begin(), FLineStarts.end(), offset);
    return static_cast<int>(it - FLineStarts.begin());
  }
  int Line(pugi::xml_node n) const {
    std::ptrdiff_t off = n.offset_debug();
    return off < 0 ? 0 : LineAt(static_cast<std::size_t>(off));
  }
  EDefinitionError Error(pugi::xml_node n, const std::string& what) const { return EDefinitionError(FFile, Line(n), what); }

  // Digits only after trimming, no sign or point; at most 9 digits, so the value stays below
  // 1,000,000,000 and cannot overflow a long. Empty or longer text gives nullopt.
  static std::optional<long> ParseIntText(std::string_view s) {
    s = text::TrimWhitespace(s);
    if (s.empty() || s.size() > 9) return std::nullopt;
    long v = 0;
    for (char c : s) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  }

  static std::string Join(std::initializer_list<const char*> names) {
    std::string s;
    for (const char* n : names) {
      if (!s.empty()) s += ", ";
      s += n;
    }
    return s;
  }

  // The first unknown attribute throws; the message lists the known ones, or says the element
  // takes none.
  void CheckAttributes(pugi::xml_node n, std::initializer_list<const char*> known) const {
    for (pugi::xml_attribute a : n.attributes()) {
      bool ok = std::any_of(known.begin(), known.end(), [&](const char* k) { return std::strcmp(k, a.name()) == 0; });
      if (!ok)
        throw Error(n, std::string("unknown attribute \"") + a.name() + "\" on <" + n.name() + ">" +
                           (known.size() ? "; known attributes: " + Join(known) : std::string("; it takes none")));
    }
  }

  // Element children must be known; each at most once unless repeatable;
  // no text beside them.
  void CheckChildren(pugi::xml_node n, std::initializer_list<const char*> known, bool once,
                     std::initializer_list<const char*> repeatable = {}) const {
    // Non-blank text or CDATA directly inside is an error; comments and other non-element nodes
    // are skipped. With once, a name not listed as repeatable may appear a single time.
    std::set<std::string> seen;
    for (pugi::xml_node c : n.children()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
        if (!text::TrimWhitespace(c.value()).empty())
          throw Error(c, std::string("text is not allowed directly inside <") + n.name() + ">");
        continue;
      }
      if (c.type() != pugi::node_element) continue;
      bool ok = std::any_of(known.begin(), known.end(), [&](const char* k) { return std::strcmp(k, c.name()) == 0; });
      if (!ok)
        throw Error(c, std::string("unknown element <") + c.name() + "> inside <" + n.name() + ">; expected one of: " +
                           Join(known));
      bool rep = std::any_of(repeatable.begin(), repeatable.end(), [&](const char* k) { return std::strcmp(k, c.name()) == 0; });
      if (once && !rep && !seen.insert(c.name()).second)
        throw Error(c, std::string("<") + c.name() + "> appears more than once inside <" + n.name() + ">");
    }
  }

  // The text content of an element that holds only text.
  std::string TextOf(pugi::xml_node n) const {
    // Joins text and CDATA children in order; comments are skipped, and any child element throws.
    std::string s;
    for (pugi::xml_node c : n.children()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
        s += c.value();
      else if (c.type() == pugi::node_element)
        throw Error(c, std::string("<") + n.name() + "> holds text only, not <" + c.name() + ">");
    }
    return s;
  }

  // Case-insensitive: true, yes or 1 and false, no or 0. A missing attribute gives def; an empty
  // value or any other word throws.
  bool BoolAttr(pugi::xml_node n, const char* name, bool def) const {
    pugi::xml_attribute a = n.attribute(name);
    if (!a) return def;
    const std::string v = text::ToLowerAscii(a.value());
    if (v == "true" || v == "yes" || v == "1") return true;
    if (v == "false" || v == "no" || v == "0") return false;
    throw Error(n, std::string("attribute ") + name + "=\"" + a.value() + "\" on <" + n.name() +
                       "> must be true or false");
  }

  // An attribute that is only whitespace counts as missing; the value is returned trimmed.
  std::string RequiredAttr(pugi::xml_node n, const char* name) const {
    pugi::xml_attribute a = n.attribute(name);
    if (!a || text::TrimWhitespace(a.value()).empty())
      throw Error(n, std::string("<") + n.name() + "> needs a " + name + " attribute");
    return std::string(text::TrimWhitespace(a.value()));
  }

  void ReadSummary(pugi::xml_node n) {
    CheckAttributes(n, {});
    CheckChildren(n, {"title", "subject", "author", "keywords", "comments"}, true);
    TSummaryInfo& s = FFileDef.Summary;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      CheckAttributes(c, {});
      std::string_view name = c.name();
      // Comments keep their line breaks and relative indentation through Dedent; the other entries
      // are trimmed to one piece of text.
      std::string text = name == "comments" ? Dedent(TextOf(c)) : std::string(text::TrimWhitespace(TextOf(c)));
      // CheckChildren has already limited the names to these five, so the final else can only be
      // comments.
      if (name == "title") s.Title = text;
      else if (name == "subject") s.Subject = text;
      else if (name == "author") s.Author = text;
      else if (name == "keywords") s.Keywords = text;
      else s.Comments = text;
    }
  }

  void ReadOptions(pugi::xml_node n) {
    CheckAttributes(n, {"suppress-empty"});
    CheckChildren(n, {}, true);
    FFileDef.SuppressEmpty = BoolAttr(n, "suppress-empty", false);
  }

  // Returns millimetres. One unit suffix is tried in turn and a bare number is taken as mm: "2cm"
  // gives 20, "1in" 25.4, "72pt" 25.4. Negative values and more than 2000 mm after conversion
  // throw.
  double Length(pugi::xml_node n, const char* attr, double def) const {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) return def;
    std::string_view s = text::TrimWhitespace(a.value());
    double factor = 1;
    auto unit = [&](std::string_view u, double f) {
      // The text must be longer than the unit, so "mm" alone is not stripped and then fails to
      // read as a number.
      if (s.size() > u.size() && s.substr(s.size() - u.size()) == u) {
        s.remove_suffix(u.size());
        factor = f;
        return true;
      }
      return false;
    };
    // || stops at the first matching suffix, so at most one unit is removed.
    unit("mm", 1) || unit("cm", 10) || unit("in", 25.4) || unit("pt", 25.4 / 72);
    auto v = ParseDouble(s);
    if (!v || *v < 0 || *v * factor > 2000)
      throw Error(n, std::string("attribute ") + attr + "=\"" + a.value() +
                         "\" is not a length; write a number with mm, cm, in or pt (\"15mm\")");
    return *v * factor;
  }

  void ReadPage(pugi::xml_node n) {
    CheckAttributes(n, {"paper", "orientation", "margins", "margin-top", "margin-bottom", "margin-left",
                        "margin-right", "width", "height", "printer"});
    CheckChildren(n, {}, true);
    TPageSetup& p = FFileDef.Page;
    struct TPaper { const char* Name; double W, H; };
    static constexpr TPaper kPapers[] = {{"A3", 297, 420}, {"A4", 210, 297}, {"A5", 148, 210},
                                         {"Letter", 215.9, 279.4}, {"Legal", 215.9, 355.6}};
    // Paper names match case-insensitively but the stored name is the table's spelling, e.g. "a4"
    // is kept as "A4".
    if (pugi::xml_attribute a = n.attribute("paper")) {
      auto it = std::find_if(std::begin(kPapers), std::end(kPapers),
                             [&](const TPaper& x) { return text::EqualsNoCase(x.Name, a.value()); });
      if (it == std::end(kPapers))
        throw Error(n, std::string("unknown paper \"") + a.value() +
                           "\"; known: A3, A4, A5, Letter, Legal (or give width and height)");
      p.PaperName = it->Name;
      p.WidthMm = it->W;
      p.HeightMm = it->H;
    }
    // Width and height override any paper size and mark the page "Custom"; both must be given, and
    // each must be at least 50 mm.
    if (n.attribute("width") || n.attribute("height")) {
      if (!n.attribute("width") || !n.attribute("height"))
        throw Error(n, "<page> needs both width and height when it gives one of them");
      p.WidthMm = Length(n, "width", p.WidthMm);
      p.HeightMm = Length(n, "height", p.HeightMm);
      if (p.WidthMm < 50 || p.HeightMm < 50) throw Error(n, "the page is smaller than 50 mm");
      p.PaperName = "Custom";
    }
    if (pugi::xml_attribute a = n.attribute("orientation")) {
      std::string_view o = a.value();
      if (o == "landscape") p.Landscape = true;
      else if (o != "portrait")
        throw Error(n, std::string("orientation=\"") + a.value() + "\" must be portrait or landscape");
    }
    // The swap comes after paper or custom size is set, so both are given as portrait: A4
    // landscape becomes 297 x 210 mm.
    if (p.Landscape) std::swap(p.WidthMm, p.HeightMm);
    // A margin not given takes the margins value, or 15 mm without one.
    double all = Length(n, "margins", 15);
    p.MarginTopMm = Length(n, "margin-top", all);
    p.MarginBottomMm = Length(n, "margin-bottom", all);
    p.MarginLeftMm = Length(n, "margin-left", all);
    p.MarginRightMm = Length(n, "margin-right", all);
    // At least 20 mm must remain each way: on A4 portrait, left and right margins of 100 mm leave
    // 10 mm of its 210 mm and throw.
    if (p.MarginLeftMm + p.MarginRightMm > p.WidthMm - 20 || p.MarginTopMm + p.MarginBottomMm > p.HeightMm - 20)
      throw Error(n, "the margins leave less than 20 mm of the page to print on");
    // A missing printer attribute reads as an empty string, meaning the default destination.
    p.Printer = n.attribute("printer").value();
  }

  // Tables, parameters, query and layout of the main report or a subreport.
  void ReadReportBody(pugi::xml_node n, TReportDef& r, bool main) {
    // Parameters are read before the query and layout because placeholders and {Name} references
    // are resolved against r.Params as they are read.
    if (auto t = n.child("tables")) ReadTables(t, r);
    if (auto p = n.child("parameters")) ReadParameters(p, r, main);
    if (auto q = n.child("query")) ReadQuery(q, r);
    if (auto l = n.child("layout")) ReadLayout(l, r, main);
    // Without a query there are no rows, so groups, a detail, report totals and {Field} references
    // in any section are all rejected.
    if (!r.HasQuery) {
      pugi::xml_node where = n.child("layout") ? n.child("layout") : n;
      if (!r.Groups.empty()) throw Error(where, "the report has no <query>, so there are no rows to group");
      if (r.Detail.Present) throw Error(where, "the report has no <query>, so there are no rows for a <detail>");
      if (!r.ReportAggregates.empty()) throw Error(where, "the report has no <query>, so there are no rows to total");
      for (const auto& [code, section] : r.Sections())
        for (const TSectionItem& item : section->Items)
          for (const TTextPart& p : item.Text.Parts)
            if (p.Kind == TTextPart::TKind::Field)
              throw EDefinitionError(FFile, item.Line, "{" + p.Text + "} is not a parameter, and the report has no "
                                                       "<query> whose rows could give a field of that name");
    }
    // Only the main report must name a table here; a subreport with a query and no tables passes
    // this check.
    if (r.HasQuery && r.Tables.empty() && main)
      throw Error(n.child("query"), "the report has a query but no <tables>; name at least one table, whose logon "
                                    "the query runs with");
  }

  void ReadTables(pugi::xml_node n, TReportDef& r) {
    CheckAttributes(n, {});
    CheckChildren(n, {"table"}, false);
    // Optional attributes that are absent become empty strings.
    for (pugi::xml_node t : n.children("table")) {
      CheckAttributes(t, {"name", "data-source", "database", "user"});
      CheckChildren(t, {}, true);
      TTableDef td;
      td.Name = RequiredAttr(t, "name");
      td.DataSource = t.attribute("data-source").value();
      td.Database = t.attribute("database").value();
      td.User = t.attribute("user").value();
      td.Line = Line(t);
      r.Tables.push_back(std::move(td));
    }
    // An empty <tables> is rejected rather than read as having no logon.
    if (r.Tables.empty()) throw Error(n, "<tables> lists no <table>");
  }

  TValue ValueOf(pugi::xml_node n, const TParamDef& p, std::string_view text, const char* what) const {
    // The text is parsed as the parameter's declared type; a failure names the parameter and adds
    // a hint on how to write that type.
    auto v = ParseValueText(text, p.Type);
    if (!v)
      throw Error(n, std::string(what) + " \"" + std::string(text) + "\" of parameter \"" + p.Name + "\" is not a " +
                         std::string(ParamTypeName(p.Type)) + " value" + TypeHint(p.Type));
    return *v;
  }

  static std::string TypeHint(TParamType t) {
    switch (t) {
      case TParamType::Date: return " (write yyyy-mm-dd)";
      case TParamType::DateTime: return " (write yyyy-mm-dd hh:nn:ss)";
      case TParamType::Time: return " (write hh:nn:ss)";
      case TParamType::Boolean: return " (write true or false)";
      case TParamType::Integer:
      case TParamType::Long:
      case TParamType::Color: return " (write a whole number)";
      case TParamType::Number:
      case TParamType::Currency: return " (write a number such as 12.5)";
      default: return "";
    }
  }

  void ReadParameters(pugi::xml_node n, TReportDef& r, bool main) {
    CheckAttributes(n, {});
    CheckChildren(n, {"parameter"}, false);
    // A set, not a search of the list: a definition may declare many.
    std::unordered_set<std::string> declared;
    // Parameters already in the report count as declared, so a repeated name is rejected whether
    // it repeats within this list or against an earlier one.
    for (const TParamDef& p : r.Params) declared.insert(p.Name);
    for (pugi::xml_node x : n.children("parameter")) {
      CheckAttributes(x, {"name", "type", "values", "multiple", "nullable", "editable", "prompt", "default", "min",
                          "max", "browse", "link"});
      CheckChildren(x, {"default"}, false);
      TParamDef p;
      p.Line = Line(x);
      p.Name = RequiredAttr(x, "name");
      if (!IsName(p.Name))
        throw Error(x, "parameter name \"" + p.Name +
                           "\" must start with a letter or _ and hold only letters, digits and _");
      if (!declared.insert(p.Name).second) throw Error(x, "parameter \"" + p.Name + "\" is declared twice");
      std::string type = RequiredAttr(x, "type");
      auto t = ParamTypeFromName(type);
      if (!t)
        throw Error(x, "parameter \"" + p.Name + "\" has unknown type \"" + type +
                           "\"; known: number, currency, boolean, date, string, datetime, time, integer, color, "
                           "char, long, stringhandle, novalue");
      p.Type = *t;
      // Without values the parameter stays discrete.
      if (pugi::xml_attribute a = x.attribute("values")) {
        std::string_view k = a.value();
        if (k == "discrete") p.Kind = TDiscreteRange::Discrete;
        else if (k == "range") p.Kind = TDiscreteRange::Range;
        else if (k == "discrete-and-range") p.Kind = TDiscreteRange::DiscreteAndRange;
        else
          throw Error(x, std::string("values=\"") + a.value() + "\" must be discrete, range or discrete-and-range");
      }
      p.Multiple = BoolAttr(x, "multiple", false);
      p.Nullable = BoolAttr(x, "nullable", false);
      p.Editable = BoolAttr(x, "editable", true);
      p.Prompt = x.attribute("prompt").value();
      p.BrowseField = x.attribute("browse").value();
      // A novalue parameter may have neither a default attribute nor a <default> child.
      if (p.Type == TParamType::NoValue && (x.attribute("default") || x.child("default")))
        throw Error(x, "parameter \"" + p.Name + "\" of type novalue cannot have a default");
      // The default attribute comes first, then each <default> child in document order; each is
      // trimmed and parsed as the parameter's type.
      if (pugi::xml_attribute a = x.attribute("default")) p.Defaults.push_back(ValueOf(x, p, a.value(), "default"));
      for (pugi::xml_node d : x.children("default")) {
        CheckAttributes(d, {});
        p.Defaults.push_back(ValueOf(d, p, text::TrimWhitespace(TextOf(d)), "default"));
      }
      // More than one default is allowed only with multiple="true".
      if (p.Defaults.size() > 1 && !p.Multiple)
        throw Error(x, "parameter \"" + p.Name + "\" has " + std::to_string(p.Defaults.size()) +
                           " defaults but takes one value; add multiple=\"true\" or keep one default");
      if (pugi::xml_attribute a = x.attribute("min")) p.Min = ValueOf(x, p, a.value(), "min");
      if (pugi::xml_attribute a = x.attribute("max")) p.Max = ValueOf(x, p, a.value(), "max");
      // Min and max are checked against each other, then every default is checked against both,
      // all with CompareValues.
      if (p.Min && p.Max && CompareValues(*p.Min, *p.Max) > 0)
        throw Error(x, "parameter \"" + p.Name + "\" has min greater than max");
      for (const TValue& d : p.Defaults)
        if ((p.Min && CompareValues(d, *p.Min) < 0) || (p.Max && CompareValues(d, *p.Max) > 0))
          throw Error(x, "the default \"" + FormatValueText(d) + "\" of parameter \"" + p.Name +
                             "\" is outside its min and max");
      // Only a subreport's parameter may take link; the trimmed field must not be empty, and the
      // parameter takes a single value per main-report row.
      if (pugi::xml_attribute a = x.attribute("link")) {
        if (main)
          throw Error(x, "parameter \"" + p.Name + "\" has link=, which only a subreport's parameter can have");
        p.LinkField = text::TrimWhitespace(a.value());
        if (p.LinkField.empty()) throw Error(x, "link= of parameter \"" + p.Name + "\" names no field");
        if (p.Multiple) throw Error(x, "linked parameter \"" + p.Name + "\" takes one value per row; remove multiple");
      }
      r.Params.push_back(std::move(p));
    }
  }

  // The SQL text of <query> or <readiness>: dedented, its placeholders
  // found and each matched to a declared parameter of `r`. Returns the line
  // of its first text character.
  int ReadSql(pugi::xml_node n, const TReportDef& r, const std::string& what, TSqlTemplate& query,
              std::vector<int>& placeholderParams) {
    // Dedent drops the blank lines before the SQL, so the template's first line is its first
    // non-blank line.
    std::string text = Dedent(TextOf(n));
    if (text::TrimWhitespace(text).empty()) throw Error(n, "<" + std::string(n.name()) + "> is empty");
    // The query's first line, for placeholder messages: the line of the
    // first text character.
    int firstLine = Line(n);
    for (pugi::xml_node c : n.children()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
        std::string_view raw = c.value();
        std::size_t lead = 0;
        while (lead < raw.size() && std::isspace(static_cast<unsigned char>(raw[lead]))) {
          if (raw[lead] == '\n') ++firstLine;
          ++lead;
        }
        break;
      }
    }
    try {
      query = TSqlTemplate(text);
    } catch (const ESqlTemplateError& e) {
      // A template error's line offset is added to firstLine so the message points into the
      // definition file.
      throw EDefinitionError(FFile, firstLine + e.LineOffset, e.what());
    }
    // placeholderParams gets one parameter index for each entry of query.Placeholders(), in the
    // same order; a name no declared parameter of r has throws.
    for (const auto& ph : query.Placeholders()) {
      int idx = r.FindParam(ph.Name);
      if (idx < 0)
        throw EDefinitionError(FFile, firstLine + ph.LineOffset,
                               what + " uses :" + ph.Name + ", which is not a declared parameter of " +
                                   (r.PlacedInSection ? "subreport \"" + r.Name + "\"" : std::string("the report")));
      if (r.Params[idx].Type == TParamType::NoValue && !ph.Count)
        throw EDefinitionError(FFile, firstLine + ph.LineOffset,
                               what + " uses :" + ph.Name + ", a parameter of type novalue, which has no value to bind");
      placeholderParams.push_back(idx);
    }
    return firstLine;
  }

  // CheckChildren allows one <query> per report, so this runs at most once for each.
  void ReadQuery(pugi::xml_node n, TReportDef& r) {
    CheckAttributes(n, {});
    r.QueryLine = ReadSql(n, r, "the query", r.Query, r.PlaceholderParams);
    r.HasQuery = true;
  }

  // <readiness kind="newest|percent">: a query of the main report's data
  // source that says how complete the data of the parameters' range are.
  void ReadReadiness(pugi::xml_node n) {
    CheckAttributes(n, {"kind"});
    TReadinessDef& d = FFileDef.Readiness;
    std::string kind = RequiredAttr(n, "kind");
    if (kind == "newest")
      d.Kind = TReadinessKind::Newest;
    else if (kind == "percent")
      d.Kind = TReadinessKind::Percent;
    else
      throw Error(n, "kind=\"" + kind + "\" of <readiness> must be newest or percent");
    // The SQL is checked first, so its errors are reported before a missing <tables>.
    d.Line = ReadSql(n, FFileDef.Main, "the readiness query", d.Query, d.PlaceholderParams);
    if (FFileDef.Main.Tables.empty())
      throw Error(n, "the report has a <readiness> query but no <tables>; name at least one table, whose logon "
                     "the query runs with");
  }

  void ReadLayout(pugi::xml_node n, TReportDef& r, bool main) {
    CheckAttributes(n, {});
    // Only the main report may have page sections; a subreport's layout offers the rest.
    if (main)
      CheckChildren(n, {"report-header", "page-header", "group", "detail", "report-footer", "page-footer"}, true);
    else
      CheckChildren(n, {"report-header", "group", "detail", "report-footer"}, true);
    using K = TSectionContext::TKind;
    // Groups first, so that footers know their group indices and detail
    // fields are known to the totals.
    if (auto g = n.child("group")) ReadGroup(g, r);
    if (auto d = n.child("detail")) ReadDetail(d, r);
    if (auto s = n.child("report-header"))
      ReadSection(s, r, r.ReportHeader, {K::ReportHeader, -1, static_cast<int>(TSectionKind::ReportHeader) * 1000, "report-header"});
    if (auto s = n.child("page-header"))
      ReadSection(s, r, r.PageHeader, {K::PageHeader, -1, static_cast<int>(TSectionKind::PageHeader) * 1000, "page-header"});
    if (auto s = n.child("report-footer"))
      ReadSection(s, r, r.ReportFooter, {K::ReportFooter, -1, static_cast<int>(TSectionKind::ReportFooter) * 1000, "report-footer"});
    if (auto s = n.child("page-footer"))
      ReadSection(s, r, r.PageFooter, {K::PageFooter, -1, static_cast<int>(TSectionKind::PageFooter) * 1000, "page-footer"});
    // Group sections after the detail fields are known.
    pugi::xml_node g = n.child("group");
    // Walks the nested <group> chain in step with r.Groups, which ReadGroup filled outermost
    // first, so index i is the depth of g. Group footer codes are 5000 + i, e.g. 5001 for the
    // second group.
    for (std::size_t i = 0; i < r.Groups.size(); ++i, g = g.child("group")) {
      if (auto h = g.child("header"))
        ReadSection(h, r, r.Groups[i].Header,
                    {K::GroupHeader, static_cast<int>(i), static_cast<int>(TSectionKind::GroupHeader) * 1000 + static_cast<int>(i), "header"});
      if (auto f = g.child("footer"))
        ReadSection(f, r, r.Groups[i].Footer,
                    {K::GroupFooter, static_cast<int>(i), static_cast<int>(TSectionKind::GroupFooter) * 1000 + static_cast<int>(i), "footer"});
    }
  }

  // Recursive, so r.Groups ends outermost first. The same field twice anywhere in the chain is
  // rejected, and the tenth group throws after it is pushed.
  void ReadGroup(pugi::xml_node n, TReportDef& r) {
    CheckAttributes(n, {"field"});
    CheckChildren(n, {"header", "footer", "group"}, true);
    TGroupDef g;
    g.Field = RequiredAttr(n, "field");
    g.Line = Line(n);
    for (const TGroupDef& other : r.Groups)
      if (other.Field == g.Field) throw Error(n, "the report is grouped on field \"" + g.Field + "\" twice");
    r.Groups.push_back(std::move(g));
    if (r.Groups.size() > 9) throw Error(n, "groups are nested more than 9 deep");
    if (auto inner = n.child("group")) ReadGroup(inner, r);
  }

  // The pattern is parsed both as a date and as a number format. A date failure throws only for
  // date, datetime, time and auto types, a number failure only for number and integer; a failure
  // that does not throw leaves that member default-constructed.
  TValueFormat MakeFormat(pugi::xml_node n, const std::string& pattern, TFieldType type) const {
    TValueFormat f;
    f.Pattern = pattern;
    try {
      f.Date = TDateFormat(pattern);
    } catch (const EFormatError& e) {
      if (type == TFieldType::Date || type == TFieldType::DateTime || type == TFieldType::Time || type == TFieldType::Auto)
        throw Error(n, e.what());
    }
    try {
      f.Number = TNumberFormat(pattern);
    } catch (const EFormatError& e) {
      if (type == TFieldType::Number || type == TFieldType::Integer) throw Error(n, e.what());
    }
    return f;
  }

  void ReadDetail(pugi::xml_node n, TReportDef& r) {
    CheckAttributes(n, {});
    CheckChildren(n, {"field", "subreport"}, false);
    r.Detail.Present = true;
    r.Detail.Line = Line(n);
    for (pugi::xml_node c : n.children()) {
      // Only <field> children are read here; the <subreport> children are read after all fields.
      if (c.type() != pugi::node_element || std::strcmp(c.name(), "field") != 0) continue;
      CheckAttributes(c, {"name", "caption", "type", "format", "width", "align"});
      CheckChildren(c, {}, true);
      TFieldDef f;
      f.Line = Line(c);
      f.Name = RequiredAttr(c, "name");
      for (const TFieldDef& o : r.Fields)
        if (o.Name == f.Name) throw Error(c, "field \"" + f.Name + "\" is in the detail twice");
      // Without a caption attribute the caption is the field name; a caption="" stays empty.
      f.Caption = c.attribute("caption") ? c.attribute("caption").value() : f.Name;
      if (pugi::xml_attribute a = c.attribute("type")) {
        // Auto is not in the list, so type="auto" is rejected; leaving type out keeps Auto.
        static constexpr TFieldType kTypes[] = {TFieldType::Text, TFieldType::Number, TFieldType::Integer,
                                                TFieldType::Date, TFieldType::DateTime, TFieldType::Time};
        auto it = std::find_if(std::begin(kTypes), std::end(kTypes),
                               [&](TFieldType t) { return std::strcmp(FieldTypeName(t), a.value()) == 0; });
        if (it == std::end(kTypes))
          throw Error(c, std::string("field type \"") + a.value() +
                             "\" is unknown; known: text, number, integer, date, datetime, time");
        f.Type = *it;
      }
      if (pugi::xml_attribute a = c.attribute("format")) {
        f.HasFormat = true;
        f.Format = MakeFormat(c, a.value(), f.Type);
      }
      if (pugi::xml_attribute a = c.attribute("width")) {
        auto w = ParseIntText(a.value());
        // Width must be 1 to 200 characters; 0, the default, is never written here.
        if (!w || *w < 1 || *w > 200)
          throw Error(c, std::string("width=\"") + a.value() + "\" must be a number of characters from 1 to 200");
        f.Width = static_cast<int>(*w);
      }
      if (c.attribute("align")) {
        f.Align = AlignOf(c);
        f.AlignSet = true;
      }
      r.Fields.push_back(std::move(f));
    }
    // A <detail> with no fields is accepted only when it holds a subreport.
    if (r.Fields.empty() && !n.child("subreport"))
      throw Error(n, "<detail> lists no <field>; leave out <detail> to show every column of the query");
    using K = TSectionContext::TKind;
    TSectionContext ctx{K::Detail, -1, static_cast<int>(TSectionKind::Detail) * 1000, "detail"};
    // Subreports in the detail are placed with the detail's code 4000.
    for (pugi::xml_node c : n.children("subreport")) r.Detail.Items.push_back(ReadSubreport(c, r, ctx));
  }

  TAlign AlignOf(pugi::xml_node n) const {
    std::string_view a = n.attribute("align").value();
    // A missing or empty align reads as left.
    if (a.empty() || a == "left") return TAlign::Left;
    if (a == "center") return TAlign::Center;
    if (a == "right") return TAlign::Right;
    throw Error(n, std::string("align=\"") + n.attribute("align").value() + "\" must be left, center or right");
  }

  static std::optional<TAggFunction> AggFromName(std::string_view s) {
    if (s == "count") return TAggFunction::Count;
    // Each function also accepts a longer spelling, e.g. "total" reads as sum.
    if (s == "sum" || s == "total") return TAggFunction::Sum;
    if (s == "avg" || s == "average") return TAggFunction::Avg;
    if (s == "min" || s == "minimum") return TAggFunction::Min;
    if (s == "max" || s == "maximum") return TAggFunction::Max;
    return std::nullopt;
  }

  // Identical function and field share one slot: {sum(A)} and then a sum total of A both use slot
  // 0, and a later {count} gets slot 1.
  static int Slot(std::vector<TAggregateDef>& slots, const TAggregateDef& a) {
    auto it = std::find(slots.begin(), slots.end(), a);
    if (it != slots.end()) return static_cast<int>(it - slots.begin());
    slots.push_back(a);
    return static_cast<int>(slots.size() - 1);
  }

  // Only group footers and the report footer accumulate values; every other section gives nullptr,
  // which callers must check before use.
  std::vector<TAggregateDef>* SlotsFor(TReportDef& r, const TSectionContext& ctx) const {
    if (ctx.Kind == TSectionContext::TKind::GroupFooter) return &r.Groups[static_cast<std::size_t>(ctx.GroupIndex)].Aggregates;
    if (ctx.Kind == TSectionContext::TKind::ReportFooter) return &r.ReportAggregates;
    return nullptr;
  }

  // Splits text into literal and reference parts. "{{" and "}}" become braces, a lone "}" throws,
  // and "{" runs to the next "}", so "{a{b}" yields the reference "a{b", which is not a name.
  TTextTemplate ReadTemplate(pugi::xml_node n, std::string_view text, TReportDef& r, const TSectionContext& ctx) const {
    TTextTemplate t;
    std::size_t i = 0;
    std::string literal;
    auto flush = [&] {
      if (!literal.empty()) {
        TTextPart p;
        p.Text = std::move(literal);
        t.Parts.push_back(std::move(p));
        literal.clear();
      }
    };
    // Page header and footer have no row: they alone may show page numbers, and they reject field
    // references.
    bool pageSection = ctx.Kind == TSectionContext::TKind::PageHeader || ctx.Kind == TSectionContext::TKind::PageFooter;
    while (i < text.size()) {
      char c = text[i];
      if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
        literal += '{';
        i += 2;
        continue;
      }
      if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
        literal += '}';
        i += 2;
        continue;
      }
      if (c == '}') throw Error(n, "a lone } in \"" + std::string(text) + "\"; write }} for a brace");
      if (c != '{') {
        literal += c;
        ++i;
        continue;
      }
      std::size_t end = text.find('}', i);
      if (end == std::string_view::npos)
        throw Error(n, "the { at position " + std::to_string(i + 1) + " of \"" + std::string(text) +
                           "\" is not closed; write {{ for a brace");
      std::string_view ref = text.substr(i + 1, end - i - 1);
      i = end + 1;
      std::string_view name = ref, format;
      // The first colon separates name and format; only the name is trimmed, so "{x: 0.0}" keeps
      // the space in its format.
      if (auto colon = ref.find(':'); colon != std::string_view::npos) {
        name = ref.substr(0, colon);
        format = ref.substr(colon + 1);
      }
      name = text::TrimWhitespace(name);
      // Pending literal text is emitted before each reference, keeping the parts in text order.
      flush();
      TTextPart p;
      std::string refText = "{" + std::string(ref) + "}";
      // A name containing "(" or equal to "count" is an aggregate. Example: "{sum( Qty ):0.00}"
      // gives function sum, field "Qty", format "0.00"; "{count}" and "{count()}" both count rows.
      if (auto paren = name.find('('); paren != std::string_view::npos || name == "count") {
        // An aggregate: count, count(F), sum(F), avg(F), min(F), max(F).
        std::string_view fn = name.substr(0, paren);
        std::string_view field;
        if (paren != std::string_view::npos) {
          if (name.back() != ')') throw Error(n, refText + " is missing its closing )");
          // The field is the text between "(" and the closing ")", which the check just above
          // guarantees is the last character.
          field = text::TrimWhitespace(name.substr(paren + 1, name.size() - paren - 2));
        }
        auto f = AggFromName(text::TrimWhitespace(fn));
        if (!f) throw Error(n, refText + ": unknown function \"" + std::string(text::TrimWhitespace(fn)) + "\"; known: count, sum, avg, min, max");
        if (field.empty() && *f != TAggFunction::Count) throw Error(n, refText + " names no field");
        std::vector<TAggregateDef>* slots = SlotsFor(r, ctx);
        if (!slots)
          throw Error(n, refText + ": totals can only stand in a group footer or the report footer, where their "
                                   "rows are complete");
        p.Kind = TTextPart::TKind::Aggregate;
        p.Text = std::string(name);
        // The slot index is kept in Index; the same function and field in other texts of this
        // footer scope share it.
        p.Index = Slot(*slots, {*f, std::string(field)});
      } else {
        if (!IsName(name)) throw Error(n, refText + " is not a name; write {Name} or {Name:format}");
        p.Text = std::string(name);
        // Built-in names are tried before parameters, so a parameter named PrintTime or
        // ReportTitle cannot be referenced by name.
        if (name == "PageNumber" || name == "PageCount") {
          if (!pageSection) throw Error(n, refText + " can only stand in the page header or the page footer");
          p.Kind = name == "PageNumber" ? TTextPart::TKind::PageNumber : TTextPart::TKind::PageCount;
        } else if (name == "PrintTime") {
          p.Kind = TTextPart::TKind::PrintTime;
        } else if (name == "ReportTitle") {
          p.Kind = TTextPart::TKind::Title;
        } else if (int idx = r.FindParam(p.Text); idx >= 0) {
          p.Kind = TTextPart::TKind::Param;
          p.Index = idx;
        } else {
          if (pageSection)
            throw Error(n, refText + " is not a parameter; a page header or footer has no row, so it can show "
                                     "parameters, PageNumber, PageCount, PrintTime and ReportTitle only");
          p.Kind = TTextPart::TKind::Field;
        }
      }
      if (!format.empty()) {
        p.HasFormat = true;
        TFieldType ft = TFieldType::Auto;
        // A format on PrintTime is checked as a date-time pattern; other references use Auto.
        if (p.Kind == TTextPart::TKind::PrintTime) ft = TFieldType::DateTime;
        p.Format = MakeFormat(n, std::string(format), ft);
      }
      t.Parts.push_back(std::move(p));
    }
    // Trailing literal text becomes the last part; empty text gives no parts at all.
    flush();
    return t;
  }

  TSectionItem ReadText(pugi::xml_node c, TReportDef& r, const TSectionContext& ctx) {
    CheckAttributes(c, {"style", "align"});
    TSectionItem item;
    item.Line = Line(c);
    item.Kind = TSectionItem::TKind::Text;
    std::string_view style = c.attribute("style").value();
    if (style.empty() || style == "normal") item.Style = TTextStyle::Normal;
    else if (style == "title") item.Style = TTextStyle::Title;
    else if (style == "heading") item.Style = TTextStyle::Heading;
    else if (style == "small") item.Style = TTextStyle::Small;
    else throw Error(c, "style=\"" + std::string(style) + "\" must be normal, title, heading or small");
    item.Align = AlignOf(c);
    // The text is trimmed before parsing, so leading and trailing whitespace never reaches the
    // literal parts.
    item.Text = ReadTemplate(c, text::TrimWhitespace(TextOf(c)), r, ctx);
    return item;
  }

  void ReadSection(pugi::xml_node n, TReportDef& r, TSectionDef& s, const TSectionContext& ctx) {
    CheckAttributes(n, {});
    bool page = ctx.Kind == TSectionContext::TKind::PageHeader || ctx.Kind == TSectionContext::TKind::PageFooter;
    bool footer = ctx.Kind == TSectionContext::TKind::GroupFooter || ctx.Kind == TSectionContext::TKind::ReportFooter;
    // The allowed items depend on the section: page sections take texts and lines, footers also
    // totals, subreports and charts, and the rest texts and subreports.
    if (page)
      CheckChildren(n, {"text", "line"}, false);
    else if (footer)
      CheckChildren(n, {"text", "totals", "subreport", "chart"}, false);
    else
      CheckChildren(n, {"text", "subreport"}, false);
    s.Present = true;
    s.Line = Line(n);
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view kind = c.name();
      if (kind == "text") {
        s.Items.push_back(ReadText(c, r, ctx));
      } else if (kind == "line") {
        // Texts side by side on one line of the page header or footer.
        CheckAttributes(c, {});
        CheckChildren(c, {"text"}, false);
        bool first = true;
        for (pugi::xml_node t : c.children("text")) {
          s.Items.push_back(ReadText(t, r, ctx));
          // The first text of a line starts a new line; each later one is marked Beside to share
          // it.
          s.Items.back().Beside = !first;
          first = false;
        }
        if (first) throw Error(c, "<line> holds no <text>");
      } else if (kind == "totals") {
        CheckAttributes(c, {"label"});
        CheckChildren(c, {"total"}, false);
        TSectionItem item;
        item.Line = Line(c);
        item.Kind = TSectionItem::TKind::Totals;
        // A missing label reads as empty text, which gives a template with no parts.
        item.Text = ReadTemplate(c, c.attribute("label").value(), r, ctx);
        std::vector<TAggregateDef>* slots = SlotsFor(r, ctx);
        for (pugi::xml_node t : c.children("total")) {
          CheckAttributes(t, {"field", "function", "format"});
          CheckChildren(t, {}, true);
          TTotalCell cell;
          cell.Field = RequiredAttr(t, "field");
          std::string fn = RequiredAttr(t, "function");
          auto f = AggFromName(fn);
          if (!f) throw Error(t, "function=\"" + fn + "\" is unknown; known: count, sum, avg, min, max");
          cell.Function = *f;
          // When the detail lists fields, a total must stand under one of them; with no listed
          // fields every column is shown and any field is accepted.
          if (!r.Fields.empty() &&
              std::none_of(r.Fields.begin(), r.Fields.end(), [&](const TFieldDef& fd) { return fd.Name == cell.Field; }))
            throw Error(t, "a total stands under a detail field, and \"" + cell.Field + "\" is not one");
          if (pugi::xml_attribute a = t.attribute("format")) {
            cell.HasFormat = true;
            cell.Format = MakeFormat(t, a.value(), TFieldType::Auto);
          }
          // slots is never null here: CheckChildren admits <totals> only in the two footer kinds,
          // and SlotsFor returns their slot lists.
          cell.Slot = Slot(*slots, {cell.Function, cell.Field});
          item.Cells.push_back(std::move(cell));
        }
        if (item.Cells.empty()) throw Error(c, "<totals> holds no <total>");
        s.Items.push_back(std::move(item));
      } else if (kind == "subreport") {
        s.Items.push_back(ReadSubreport(c, r, ctx));
      } else if (kind == "chart") {
        s.Items.push_back(ReadChart(c, r, ctx));
      }
    }
  }

  TSectionItem ReadChart(pugi::xml_node n, TReportDef& r, const TSectionContext& ctx) {
    CheckAttributes(n, {"type", "time", "value", "series", "title", "value-label", "height", "bars"});
    CheckChildren(n, {}, true);
    // Charts belong to the main report only; CheckChildren already limits them to footers.
    if (r.PlacedInSection != 0) throw Error(n, "a chart can stand in the main report's footers only, not in a subreport");
    TSectionItem item;
    item.Kind = TSectionItem::TKind::Chart;
    item.Line = Line(n);
    TChartDef& c = item.Chart;
    std::string_view type = text::TrimWhitespace(n.attribute("type").value());
    if (type.empty() || type == "line") c.Type = TChartType::Line;
    else if (type == "bar") c.Type = TChartType::Bar;
    else throw Error(n, "type=\"" + std::string(type) + "\" must be line or bar");
    c.TimeField = RequiredAttr(n, "time");
    c.ValueField = RequiredAttr(n, "value");
    for (const std::string& f : {c.TimeField, c.ValueField})
      if (!IsName(f)) throw Error(n, "\"" + f + "\" is not a field name");
    std::string_view series = n.attribute("series").value();
    std::size_t i = 0;
    // Names are separated by blanks or commas and empty pieces are skipped: "Site, Meter" gives
    // Site and Meter. No series attribute leaves the list empty.
    while (i < series.size()) {
      std::size_t j = series.find_first_of(" ,", i);
      if (j == std::string_view::npos) j = series.size();
      std::string_view name = series.substr(i, j - i);
      if (!name.empty()) {
        if (!IsName(name))
          throw Error(n, "series=\"" + std::string(series) + "\": \"" + std::string(name) +
                             "\" is not a field name; list the fields that name a series, separated by blanks");
        c.SeriesFields.emplace_back(name);
      }
      // Steps past the separator; at the end j equals the size, so i goes past it and the loop
      // stops.
      i = j + 1;
    }
    // The title is read with the footer's context, so it may hold totals as well as fields and
    // parameters.
    c.Title = ReadTemplate(n, n.attribute("title").value(), r, ctx);
    c.ValueLabel = std::string(text::TrimWhitespace(n.attribute("value-label").value()));
    // Default 80 mm; anything outside 30 to 250 mm after unit conversion throws.
    c.HeightMm = Length(n, "height", 80);
    if (c.HeightMm < 30 || c.HeightMm > 250)
      throw Error(n, "height=\"" + std::string(n.attribute("height").value()) + "\" must be between 30mm and 250mm");
    std::string_view bars = text::TrimWhitespace(n.attribute("bars").value());
    // bars is accepted only on a bar chart; without it bars merge by sum.
    if (!bars.empty() && c.Type != TChartType::Bar) throw Error(n, "bars=\"...\" belongs to a bar chart (type=\"bar\")");
    if (bars.empty() || bars == "sum") c.Merge = TChartMerge::Sum;
    else if (bars == "max") c.Merge = TChartMerge::Max;
    else throw Error(n, "bars=\"" + std::string(bars) + "\" must be sum or max");
    return item;
  }

  TSectionItem ReadSubreport(pugi::xml_node n, TReportDef& parent, const TSectionContext& ctx) {
    // Only the main report may hold subreports; a subreport's PlacedInSection is nonzero, so its
    // own <subreport> is refused.
    if (parent.PlacedInSection != 0) throw Error(n, "a subreport cannot hold another subreport");
    CheckAttributes(n, {"name"});
    CheckChildren(n, {"tables", "parameters", "query", "layout"}, true);
    TReportDef sub;
    sub.Name = RequiredAttr(n, "name");
    // Names are unique across the whole file, checked against every subreport read so far in any
    // section.
    if (!FSubreportNames.insert(sub.Name).second) throw Error(n, "there are two subreports named \"" + sub.Name + "\"");
    if (sub.Name.size() >= 128) throw Error(n, "the subreport name is longer than 127 bytes");
    sub.Line = Line(n);
    // Set before the body is read so the query, template and chart checks treat this as a
    // subreport and their messages name it.
    sub.PlacedInSection = ctx.SectionCode;
    ReadReportBody(n, sub, false);
    if (!sub.HasQuery) throw Error(n, "subreport \"" + sub.Name + "\" has no <query>");
    // A linked parameter takes its value from the main report's current row, which the report
    // header does not have.
    for (const TParamDef& p : sub.Params)
      if (!p.LinkField.empty() && (ctx.Kind == TSectionContext::TKind::ReportHeader))
        throw Error(n, "linked parameter \"" + p.Name + "\" of subreport \"" + sub.Name +
                           "\" is fed from the main report's row, and the report header has none; place the "
                           "subreport in a group section or the detail");
    FFileDef.Subreports.push_back(std::move(sub));
    TSectionItem item;
    item.Kind = TSectionItem::TKind::Subreport;
    // Index into TReportFile::Subreports, counted from 0; TReportFile::Report numbers the same
    // subreport one higher.
    item.Subreport = static_cast<int>(FFileDef.Subreports.size() - 1);
    item.Line = Line(n);
    return item;
  }
};

}  // namespace

TReportFile ParseDefinition(std::string_view text, const std::string& fileName) {
  // fileName appears only in messages and in the Path and main report name of the result.
  return TReader(text, fileName).Read();
}

TReportFile ReadDefinitionFile(const std::string& path) {
  auto fail = [&](const char* what, int err) {
    return EDefinitionFileError(std::string(what) + " the report definition \"" + path + "\": " + std::strerror(err));
  };
  // O_CLOEXEC keeps the descriptor from passing to programs started by exec; TCloser closes it on
  // every return or throw after this.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail("cannot open", errno);
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw fail("cannot read", errno);
  // A directory opens read-only without error, so it is refused here with the matching EISDIR
  // text.
  if (S_ISDIR(st.st_mode)) throw fail("cannot read", EISDIR);
  // fstat's size rejects a large file before any read; the loop checks again, since the file may
  // grow or report no useful size (a pipe reports 0).
  if (st.st_size > 16 * 1024 * 1024)
    throw EDefinitionFileError("the report definition \"" + path + "\" is larger than 16 MB; it is not a definition");
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of failing.
      if (errno == EINTR) continue;
      throw fail("cannot read", errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > 16u * 1024 * 1024)
      throw EDefinitionFileError("the report definition \"" + path + "\" is larger than 16 MB; it is not a definition");
  }
  return ParseDefinition(text, path);
}

}  // namespace mv::rpe
