// Statement lists, capture blocks and the legacy block syntax: openers such as
// if(x) or loop(3) closed by /name, with else and else-if distributed.
#include "parser/vessa9_parse_state.h"

namespace expr {

// A null token yields a default Position, so callers need no check of their own.
Position tokenPosition(const ExprParserToken* token) {
  if (!token) return Position();
  return Position(token->line, token->column, token->length);
}

// Unlike tokenPosition, this reads the token's text directly, so the token must not be null.
tagname_t* newTagName(const ExprParserToken* token) {
  return new tagname_t(std::string_view(token->text), tokenPosition(token));
}

void addError(ExprExtraPtr* state, const char* message, const Position& at) {
  state->parser->AddError(kParserNoticeCode, message, at);
}

// Without withParams no parameter list is created here, so code that counts parameters must allow
// for a null list, as paramCount does.
expression_t* MakeInvokeTag(ExprExtraPtr*, const Position& pos, std::string_view name, bool withParams,
                            uint32_t flags) {
  auto* invoke = makeNode<invoke_t>(pos);
  invoke->flags = flags;
  invoke->name = new tagname_t(name, pos);
  if (withParams) invoke->params = makeNode<paramlist_t>(pos);
  return invoke;
}

// An expression that is already a list is reused and changed in place, losing its kCapture flag.
// Anything else becomes the value of a return statement in a new one-statement list.
expressionlist_t* MakeExpressionList(ExprExtraPtr* state, expression_t* e, const Position& pos) {
  if (auto* list = dynamic_cast<expressionlist_t*>(e)) {
    list->flags &= ~expressionlist_t::kCapture;
    return list;
  }
  auto* list = makeNode<expressionlist_t>(pos);
  list->sourceName = state->sourceName;
  auto* ret = makeNode<return_t>(pos);
  ret->value = e;
  list->expressions.push_back(ret);
  return list;
}

// The new list becomes the top of blockStack, where CloseTagBlock looks for openers. Each call
// needs a matching closeList.
expressionlist_t* openList(ExprExtraPtr* state, const Position& pos, uint32_t flags) {
  auto* list = makeNode<expressionlist_t>(pos);
  list->flags = flags;
  list->sourceName = state->sourceName;
  state->blockStack.push_back(list);
  return list;
}

// A null statement is dropped, so the list gains no null entries here.
void appendStatement(expressionlist_t* list, expression_t* statement) {
  if (statement) list->expressions.push_back(statement);
}

// Pops whatever is on top without comparing it with list, so lists must be closed in the reverse
// order of opening.
expressionlist_t* closeList(ExprExtraPtr* state, expressionlist_t* list) {
  if (!state->blockStack.empty()) state->blockStack.pop_back();
  return list;
}

namespace {

// Accepts null, so the result of a failed dynamic_cast can be passed straight in.
bool hasName(const invoke_t* invoke, const char* name) {
  return invoke && invoke->name && sameName(invoke->name->name, name);
}

size_t paramCount(const invoke_t* invoke) { return invoke->params ? invoke->params->params.size() : 0; }

// A branch that runs a block: block->invoke.
invoke_t* runBlock(expressionlist_t* block) {
  auto* call = makeNode<invoke_t>(block->position);
  call->name = new tagname_t(std::string_view("invoke"), block->position);
  call->target = block;
  return call;
}

expressionlist_t* branchList(const Position& at, uint32_t flags, const expressionlist_t* source) {
  auto* list = makeNode<expressionlist_t>(at);
  list->flags = expressionlist_t::kCapture | flags;
  list->sourceName = source->sourceName;
  return list;
}

}  // namespace

// Deals the statements out to branches, starting with the true branch. The iterator is shared by
// reference, so a nested else-if consumes what follows it. For x, else(b), y, else, z: x goes to
// ifTrue, else(b) opens a nested conditional that takes y and z, and this level then finds the
// end. Returns null after reporting an error.
conditional_t* makeCond(Vessa9Parser* parser, uint32_t listFlags, expressionlist_t* source, conditional_t* cond,
                        StatementIterator& it, StatementIterator end) {
  expressionlist_t* current = branchList(source->position, listFlags, source);
  cond->ifTrue = runBlock(current);
  bool defaultTaken = false;
  while (it != end) {
    expression_t* statement = *it;
    auto* invoke = dynamic_cast<invoke_t*>(statement);
    if (hasName(invoke, sTagElse)) {
      size_t count = paramCount(invoke);
      if (count > 1) {
        parser->AddError(kParserNoticeCode, "Else accepts at most one test expression", invoke->name->position);
        return nullptr;
      }
      if (count == 1) {
        auto* elseIf = makeNode<conditional_t>(invoke->position);
        elseIf->condition = invoke->params->params[0];
        ++it;
        // A nested level that fails leaves `it` at the statement that failed,
        // which this level then meets again.
        cond->ifFalse = makeCond(parser, listFlags, source, elseIf, it, end);
        continue;
      }
      if (defaultTaken) {
        parser->AddError(kParserNoticeCode, "Only one default else is permitted", invoke->name->position);
        return nullptr;
      }
      defaultTaken = true;
      current = branchList(invoke->position, listFlags, source);
      cond->ifFalse = runBlock(current);
      ++it;
      continue;
    }
    current->expressions.push_back(statement);
    ++it;
  }
  return cond;
}

// Returns null when no opener matches. Otherwise the opener and everything after it leave the
// current list, and the returned expression stands for them.
expression_t* CloseTagBlock(ExprExtraPtr* state, const ExprParserToken* closer) {
  if (state->blockStack.empty()) return nullptr;
  expressionlist_t* list = state->blockStack.back();
  auto& statements = list->expressions;
  if (statements.empty()) return nullptr;

  // The nearest unclosed opener of that name; openers of other names between
  // them end up inside the block.
  size_t at = statements.size();
  invoke_t* opener = nullptr;
  while (at > 0) {
    --at;
    auto* invoke = dynamic_cast<invoke_t*>(statements[at]);
    // An invoke that already has a block is closed, so with two nested loops the second closer
    // passes over the inner one and reaches the outer.
    if (!invoke || !invoke->name || invoke->givenBlock) continue;
    if (sameName(invoke->name->name, closer->text)) {
      opener = invoke;
      break;
    }
  }
  if (!opener) return nullptr;

  uint32_t inherited = list->flags & expressionlist_t::kAutoCollect;
  auto* block = makeNode<expressionlist_t>(opener->position);
  block->flags = expressionlist_t::kCapture | inherited;
  block->sourceName = list->sourceName;
  // Copying must come before the erase. With a, loop, b, c and the opener at index 1, the block
  // receives b and c and the list keeps only a.
  block->expressions.assign(statements.begin() + at + 1, statements.end());
  statements.erase(statements.begin() + at, statements.end());
  opener->givenBlock = block;

  const Position& namePos = opener->name->position;
  if (sameName(opener->name->name, sTagIf)) {
    if (paramCount(opener) != 1) {
      addError(state, "If requires only 1 test expression", namePos);
      return opener;
    }
    auto* cond = makeNode<conditional_t>(namePos);
    cond->condition = opener->params->params[0];
    StatementIterator it = block->expressions.begin();
    conditional_t* made = makeCond(state->parser, inherited, block, cond, it, block->expressions.end());
    // On a failed distribution the error is already recorded, and the opener with its whole block
    // is kept as the result.
    return made ? static_cast<expression_t*>(made) : opener;
  }
  if (sameName(opener->name->name, sTagWhile)) {
    if (paramCount(opener) != 1) {
      addError(state, "While requires only 1 test expression", namePos);
      return opener;
    }
    // The test is wrapped in a capture that returns it, so the call receives code it can run
    // again, not a value computed once.
    auto* condition = makeNode<expressionlist_t>(namePos);
    condition->flags = expressionlist_t::kCapture | expressionlist_t::kNoHome;
    condition->sourceName = list->sourceName;
    auto* ret = makeNode<return_t>(namePos);
    ret->value = opener->params->params[0];
    condition->expressions.push_back(ret);
    opener->name->name = sTagSysWhile;
    opener->params->params[0] = condition;
  }
  return opener;
}

// Handles an if whose block was attached directly. Unlike CloseTagBlock, it returns null on error,
// not the invoke.
expression_t* FixIfInvoke(ExprExtraPtr* state, invoke_t* invoke) {
  if (paramCount(invoke) != 1) {
    addError(state, "If requires only one test expression", invoke->name->position);
    return nullptr;
  }
  auto* cond = makeNode<conditional_t>(invoke->name->position);
  cond->condition = invoke->params->params[0];
  if (auto* given = dynamic_cast<expressionlist_t*>(invoke->givenBlock)) {
    StatementIterator it = given->expressions.begin();
    return makeCond(state->parser, given->flags & expressionlist_t::kAutoCollect, given, cond, it,
                    given->expressions.end());
  }
  // A block that is not a statement list has no statements to search for else, so it becomes the
  // true branch as it stands.
  cond->ifTrue = invoke->givenBlock;
  return cond;
}

// An if without a block passes through unchanged, which leaves it available as an opener for
// CloseTagBlock.
expression_t* invokeExpression(ExprExtraPtr* state, invoke_t* invoke) {
  if (invoke->givenBlock && hasName(invoke, sTagIf)) return FixIfInvoke(state, invoke);
  return invoke;
}

}  // namespace expr
