// The canonical text form of syntax trees and notices.
#include "tests/support/tree_printer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "parser/vessa9_tokens.h"

namespace vessa_test {

namespace {

using namespace expr;

// Writes a syntax tree as indented text, one line for each node. node finds the concrete type by
// dynamic casts, writes the head, lets end add flags and position and close the line, then visits
// the children one level deeper, each under its role; leaf writes the heads of the remaining
// types. printTree starts this walk at depth 0, and treeText collects its output in a string.
// printNotices stands apart from the walk and lists errors and warnings in a line form of its own.
class Printer {
 public:
  Printer(std::ostream& out, const TreePrintOptions& options) : out_(out), options_(options) {}

  void node(const expression_t* n, int depth, const char* role) {
    // A missing child writes nothing, not even its role, so it shows only as a line that is not
    // there.
    if (!n) return;
    begin(depth, role);
    // The first cast that succeeds decides, so a type derived from another one tested here must be
    // tested before its base.
    if (auto* list = dynamic_cast<const expressionlist_t*>(n)) {
      out_ << "list";
      if (!list->sourceName.empty()) out_ << " source=" << quoted(list->sourceName);
      end(n);
      node(list->signature, depth + 1, "signature");
      for (const expression_t* e : list->expressions) node(e, depth + 1, nullptr);
    } else if (auto* inv = dynamic_cast<const invoke_t*>(n)) {
      // With no flags and positions off, a call of f on the local x gives the line invoke "f" and
      // below it, indented by two spaces, target: local "x".
      out_ << "invoke " << nameOf(inv->name);
      end(n);
      node(inv->target, depth + 1, "target");
      node(inv->params, depth + 1, "params");
      node(inv->givenBlock, depth + 1, "given");
    } else if (auto* op = dynamic_cast<const op_t*>(n)) {
      // The token's name follows the text, so operators spelled alike but parsed as different
      // tokens stay distinct.
      out_ << "op " << quoted(op->op) << ' ' << ExprLemonParserTokenName(op->opToken);
      end(n);
      node(op->left, depth + 1, "left");
      node(op->right, depth + 1, "right");
    } else if (auto* a = dynamic_cast<const assign_t*>(n)) {
      out_ << "assign";
      end(n);
      node(a->lhs, depth + 1, "lhs");
      node(a->rhs, depth + 1, "rhs");
    } else if (auto* d = dynamic_cast<const define_t*>(n)) {
      out_ << "define";
      end(n);
      node(d->signature, depth + 1, "signature");
      node(d->body, depth + 1, "body");
    } else if (auto* c = dynamic_cast<const conditional_t*>(n)) {
      out_ << "conditional";
      end(n);
      node(c->condition, depth + 1, "condition");
      node(c->ifTrue, depth + 1, "then");
      node(c->ifFalse, depth + 1, "else");
    } else if (auto* k = dynamic_cast<const keyword_t*>(n)) {
      out_ << "keyword " << nameOf(k->name);
      end(n);
      node(k->value, depth + 1, "value");
    } else if (auto* p = dynamic_cast<const pair_t*>(n)) {
      out_ << "pair";
      end(n);
      node(p->first, depth + 1, "first");
      node(p->second, depth + 1, "second");
    } else if (auto* r = dynamic_cast<const return_t*>(n)) {
      out_ << "return";
      end(n);
      node(r->value, depth + 1, "value");
    } else if (auto* pl = dynamic_cast<const paramlist_t*>(n)) {
      out_ << "paramlist";
      end(n);
      for (const expression_t* e : pl->params) node(e, depth + 1, nullptr);
    } else if (auto* ml = dynamic_cast<const memberlist_t*>(n)) {
      out_ << "members";
      end(n);
      for (const expression_t* e : ml->members) node(e, depth + 1, nullptr);
    } else if (auto* ld = dynamic_cast<const local_decl_t*>(n)) {
      out_ << "local_decl";
      end(n);
      decls(ld->decls, depth + 1);
    } else if (auto* vd = dynamic_cast<const var_decl_t*>(n)) {
      out_ << "var_decl";
      end(n);
      decls(vd->decls, depth + 1);
    } else if (auto* s = dynamic_cast<const signature_t*>(n)) {
      // signature, trait and type write their own heads and call end themselves, so nothing may
      // close the line here.
      signature(s, depth);
    } else if (auto* t = dynamic_cast<const workingtrait_t*>(n)) {
      trait(t, depth);
    } else if (auto* ty = dynamic_cast<const workingtype_t*>(n)) {
      type(ty, depth);
    } else if (auto* m = dynamic_cast<const match_t*>(n)) {
      out_ << "match";
      end(n);
      node(m->subject, depth + 1, "subject");
      for (const case_t* k2 : m->cases) node(k2, depth + 1, nullptr);
    } else if (auto* cs = dynamic_cast<const case_t*>(n)) {
      out_ << "case";
      end(n);
      node(cs->value, depth + 1, "value");
      node(cs->body, depth + 1, "body");
      // A linked case is printed as a child, so a chain moves one level to the right with each
      // link.
      node(cs->next, depth + 1, "next");
    } else {
      // leaf writes no line end, so end must follow it.
      leaf(n);
      end(n);
    }
  }

 private:
  void begin(int depth, const char* role) {
    for (int i = 0; i < depth; ++i) out_ << "  ";
    if (role) out_ << role << ": ";
  }

  void end(const expression_t* n) {
    // std::dec has to be restored, since the stream keeps its base: flags of 16 print as 0x10, and
    // a following line number 10 would otherwise print as a.
    if (n->flags) out_ << " flags=0x" << std::hex << n->flags << std::dec;
    position(n->position);
    out_ << '\n';
  }

  void position(const Position& p) {
    if (options_.positions) out_ << " @" << p.line << ':' << p.column << '+' << p.length;
  }

  static std::string nameOf(const tagname_t* name) { return name ? quoted(name->name) : "<none>"; }

  void leaf(const expression_t* n) {
    // This is a node standing for null, unlike a null pointer, which node has already skipped.
    if (dynamic_cast<const null_t*>(n)) {
      out_ << "null";
    } else if (dynamic_cast<const void_t*>(n)) {
      out_ << "void";
    } else if (auto* b = dynamic_cast<const boolean_t*>(n)) {
      out_ << (b->value ? "true" : "false");
    } else if (auto* i = dynamic_cast<const integer_t*>(n)) {
      // The node's stored text is printed, not a converted number, so its spelling and size are
      // kept.
      out_ << "integer " << i->text;
    } else if (auto* d = dynamic_cast<const decimal_t*>(n)) {
      out_ << "decimal " << decimalText(d->value);
    } else if (auto* s = dynamic_cast<const string_t*>(n)) {
      out_ << "string " << quoted(s->value);
    } else if (auto* dc = dynamic_cast<const doccomment_t*>(n)) {
      out_ << "doccomment " << quoted(dc->text);
    } else if (auto* t = dynamic_cast<const tagname_t*>(n)) {
      out_ << "tag " << quoted(t->name);
    } else if (auto* l = dynamic_cast<const local_t*>(n)) {
      out_ << "local " << quoted(l->name);
    } else if (auto* v = dynamic_cast<const var_t*>(n)) {
      out_ << "var " << quoted(v->name);
    } else {
      // A type not known here still gets its line, flags and position, but its children are not
      // visited.
      out_ << "node";
    }
  }

  static std::string decimalText(double value) {
    // Many bit patterns are NaN, so the bits are printed to tell them apart, for instance
    // nan(0x7ff8000000000000).
    if (std::isnan(value)) {
      uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "nan(0x%016llx)", static_cast<unsigned long long>(bits));
      return buffer;
    }
    char buffer[40];
    // Seventeen significant digits are enough to tell any two different doubles apart; 0.1 prints
    // as 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
  }

  // A declaration's data is no expression node, so it gets a plain entry line without flags or
  // position, and its parts go one level below.
  void decls(const gcvector<varDeclData_t*>& list, int depth) {
    for (const varDeclData_t* d : list) {
      begin(depth, nullptr);
      out_ << "entry\n";
      node(d->name, depth + 1, "name");
      node(d->target, depth + 1, "target");
      node(d->type, depth + 1, "type");
      node(d->value, depth + 1, "value");
    }
  }

  void signature(const signature_t* s, int depth) {
    out_ << "signature " << nameOf(s->name);
    if (s->owner) out_ << " owner=" << quoted(s->owner->name);
    if (s->restName) out_ << " rest=" << quoted(s->restName->name);
    end(s);
    node(s->creatorCall, depth + 1, "creator");
    node(s->returnType, depth + 1, "returns");
    node(s->docComment, depth + 1, "doc");
    // Parameters are not expression nodes either, so the line is put together here in the order
    // end uses, flags before position. Type and default go to depth + 2, one level under the
    // parameter.
    for (const param_desc_t& p : s->params) {
      begin(depth + 1, nullptr);
      out_ << "param " << nameOf(p.name);
      if (p.flags) out_ << " flags=0x" << std::hex << p.flags << std::dec;
      position(p.position);
      out_ << '\n';
      node(p.type, depth + 2, "type");
      node(p.defaultValue, depth + 2, "default");
    }
  }

  void trait(const workingtrait_t* t, int depth) {
    out_ << "trait " << nameOf(t->name);
    end(t);
    node(t->docComment, depth + 1, "doc");
    for (const tagname_t* i : t->imports) node(i, depth + 1, "import");
    for (const signature_t* r : t->requires_) node(r, depth + 1, "require");
    for (const expressionlist_t* p : t->provides) node(p, depth + 1, "provide");
  }

  void members(const gcvector<member_t>& list, int depth, const char* role) {
    // The role carries the access level, the only thing that sets public, protected and private
    // members apart in the output.
    for (const member_t& m : list) {
      begin(depth, role);
      out_ << "member\n";
      node(m.signature, depth + 1, "signature");
      node(m.body, depth + 1, "body");
    }
  }

  void type(const workingtype_t* t, int depth) {
    out_ << "type " << nameOf(t->name);
    end(t);
    node(t->docComment, depth + 1, "doc");
    node(t->parent, depth + 1, "parent");
    node(t->trait, depth + 1, "trait");
    for (const auto& [name, d] : t->dataMembers) {
      begin(depth + 1, "data");
      // The cast makes the access level print as a number.
      out_ << quoted(name) << " access=" << int(d->access) << '\n';
      node(d->type, depth + 2, "type");
      node(d->defaultValue, depth + 2, "default");
    }
    members(t->publicMembers, depth + 1, "public");
    members(t->protectedMembers, depth + 1, "protected");
    members(t->privateMembers, depth + 1, "private");
    for (const signature_t* r : t->requires_) node(r, depth + 1, "require");
  }

  std::ostream& out_;
  const TreePrintOptions& options_;
};

// Positions are always written, as no options reach this function. A notice with code 12 may read:
// error 12 @3:7+2 and its message, which is not escaped.
void printList(std::ostream& out, const char* kind, const tracedvector<NoticeTracker::info_t>& list) {
  for (const auto& n : list) {
    out << kind << ' ' << n.code << " @" << n.position.line << ':' << n.position.column << '+' << n.position.length
        << ' ' << n.message << '\n';
  }
}

}  // namespace

void printTree(std::ostream& out, const expr::expression_t* node, const TreePrintOptions& options) {
  // node would write nothing for a null root, so the missing tree is spelled out here.
  if (!node) {
    out << "(no tree)\n";
    return;
  }
  Printer(out, options).node(node, 0, nullptr);
}

std::string treeText(const expr::expression_t* node, const TreePrintOptions& options) {
  std::ostringstream out;
  printTree(out, node, options);
  return out.str();
}

void printNotices(std::ostream& out, const expr::NoticeTracker& notices) {
  // All errors come before all warnings, whatever their positions; each list keeps its own order.
  printList(out, "error", notices.errors);
  printList(out, "warning", notices.warnings);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned, a byte from 0x80 up stays positive; a negative char would fail the range
  // tests properly but print with extra F digits.
  for (unsigned char c : text) {
    // Escaping the quote and the backslash keeps the end of the text and the other escapes
    // unambiguous.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      // Other control bytes and everything from 0x7F up are written byte by byte: a tab gives
      // \x09, a two-byte UTF-8 letter two escapes. Four characters and the zero fit the buffer.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    }
  }
  out += '"';
  return out;
}

}  // namespace vessa_test
