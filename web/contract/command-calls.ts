// Finds, by reading the sources with the TypeScript checker, every native command call the
// page can make: each call of the one function through which commands leave the page (the
// sink), followed back through the wrappers that pass their own parameters on as the command
// name or the arguments. A call whose command name or argument keys cannot be read from the
// source, and any use of the sink or a wrapper other than a direct call, is reported as
// unresolved instead of being skipped, so nothing goes unchecked in silence.

import ts from "typescript";

/** One command call with a known name and known argument keys. */
export interface CommandCall {
  command: string;
  /** Argument keys with the expression that supplies each value. */
  args: Map<string, ts.Expression>;
  /** "file:line" of the call that fixes the name (a facade method, a window method...). */
  site: string;
}

export interface Unresolved {
  site: string;
  reason: string;
}

export interface Extraction {
  calls: CommandCall[];
  unresolved: Unresolved[];
}

export interface ExtractOptions {
  /** The file declaring the sink function and its exported name. */
  sinkFile: string;
  sinkName: string;
  /** The raw bridge method (interface and method name) that only the sink may call. */
  rawMethod?: { interfaceName: string; name: string };
  /** Files whose calls count (for example: not tests). */
  isSource: (fileName: string) => boolean;
}

// A piece of a command name: text, or a parameter of the function being followed.
type Part = string | { param: number };
// The argument object: fixed keys, plus the keys of parameters spread into it or passed whole.
interface Shape {
  keys: Map<string, ts.Expression>;
  params: number[];
}
interface Binding {
  command: Part[];
  args: Shape;
}

type FunctionLike = ts.SignatureDeclaration;

class Failure extends Error {}

export function extractCommandCalls(program: ts.Program, options: ExtractOptions): Extraction {
  const checker = program.getTypeChecker();
  const sources = program.getSourceFiles().filter((f) => !f.isDeclarationFile && options.isSource(f.fileName));
  const calls: CommandCall[] = [];
  const unresolved: Unresolved[] = [];

  const site = (node: ts.Node): string => {
    const file = node.getSourceFile();
    const { line } = file.getLineAndCharacterOfPosition(node.getStart());
    return `${file.fileName}:${String(line + 1)}`;
  };

  const resolve = (symbol: ts.Symbol | undefined): ts.Symbol | undefined =>
    symbol !== undefined && (symbol.flags & ts.SymbolFlags.Alias) !== 0 ? checker.getAliasedSymbol(symbol) : symbol;

  // Two symbols can stand for one declaration (the widened type of an object literal copies
  // its property symbols), so identifiers are indexed by the declaration they lead to.
  const declarationOf = (symbol: ts.Symbol | undefined): ts.Declaration | undefined => {
    const target = resolve(symbol);
    return target?.valueDeclaration ?? target?.declarations?.[0];
  };
  const references = new Map<ts.Declaration, ts.Identifier[]>();
  const addReference = (declaration: ts.Declaration | undefined, id: ts.Identifier) => {
    if (declaration === undefined) return;
    const list = references.get(declaration) ?? [];
    list.push(id);
    references.set(declaration, list);
  };
  const rawCalls: ts.Node[] = [];
  for (const file of sources) {
    const visit = (node: ts.Node): void => {
      if (ts.isIdentifier(node)) {
        addReference(declarationOf(checker.getSymbolAtLocation(node)), node);
        // `{ invoke }` names a property and uses the value of the same name.
        if (ts.isShorthandPropertyAssignment(node.parent)) {
          addReference(declarationOf(checker.getShorthandAssignmentValueSymbol(node.parent)), node);
        }
      }
      const raw = options.rawMethod;
      if (raw !== undefined && ts.isPropertyAccessExpression(node) && node.name.text === raw.name) {
        const owner = checker.getSymbolAtLocation(node.name)?.declarations?.[0]?.parent;
        if (owner !== undefined && ts.isInterfaceDeclaration(owner) && owner.name.text === raw.interfaceName) {
          rawCalls.push(node);
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(file);
  }

  const sinkSource = program.getSourceFile(options.sinkFile);
  if (sinkSource === undefined) throw new Error(`sink file not in the program: ${options.sinkFile}`);
  const sinkSymbol = checker
    .getExportsOfModule(checker.getSymbolAtLocation(sinkSource) ?? fail("sink file is not a module"))
    .find((s) => s.name === options.sinkName);
  const sinkDeclaration = sinkSymbol?.valueDeclaration;
  if (sinkSymbol === undefined || sinkDeclaration === undefined || !ts.isFunctionDeclaration(sinkDeclaration)) {
    throw new Error(`no exported function ${options.sinkName} in ${options.sinkFile}`);
  }
  for (const raw of rawCalls) {
    if (!isInside(raw, sinkDeclaration)) {
      const reason = `raw bridge ${options.rawMethod?.name ?? ""} outside ${options.sinkName}`;
      unresolved.push({ site: site(raw), reason });
    }
  }

  const enclosingFunction = (node: ts.Node): FunctionLike | undefined => {
    for (let n = node.parent; !ts.isSourceFile(n); n = n.parent) {
      if (ts.isFunctionLike(n)) return n;
    }
    return undefined;
  };

  const paramIndex = (id: ts.Identifier, fn: FunctionLike | undefined): number | undefined => {
    const declaration = checker.getSymbolAtLocation(id)?.valueDeclaration;
    if (fn === undefined || declaration === undefined || !ts.isParameter(declaration)) return undefined;
    const index = fn.parameters.indexOf(declaration);
    return index < 0 ? undefined : index;
  };

  // The text an expression of the caller gives for a command name.
  const evalName = (expr: ts.Expression | undefined, fn: FunctionLike | undefined): Part[] => {
    if (expr === undefined) throw new Failure("no command name");
    if (ts.isStringLiteral(expr) || ts.isNoSubstitutionTemplateLiteral(expr)) return [expr.text];
    if (ts.isTemplateExpression(expr)) {
      const parts: Part[] = [expr.head.text];
      for (const span of expr.templateSpans) parts.push(...evalName(span.expression, fn), span.literal.text);
      return parts;
    }
    if (ts.isIdentifier(expr)) {
      const index = paramIndex(expr, fn);
      if (index !== undefined) return [{ param: index }];
    }
    throw new Failure(`command name not a literal: ${expr.getText()}`);
  };

  // The keys an expression of the caller gives for the argument object.
  const evalShape = (expr: ts.Expression | undefined, fn: FunctionLike | undefined): Shape => {
    const shape: Shape = { keys: new Map(), params: [] };
    if (expr === undefined || expr.kind === ts.SyntaxKind.UndefinedKeyword) return shape;
    if (ts.isIdentifier(expr)) {
      if (expr.text === "undefined") return shape;
      const index = paramIndex(expr, fn);
      if (index === undefined) throw new Failure(`arguments not an object literal: ${expr.getText()}`);
      shape.params.push(index);
      return shape;
    }
    if (!ts.isObjectLiteralExpression(expr)) {
      throw new Failure(`arguments not an object literal: ${expr.getText()}`);
    }
    for (const property of expr.properties) {
      if (ts.isShorthandPropertyAssignment(property)) {
        shape.keys.set(property.name.text, property.name);
      } else if (
        ts.isPropertyAssignment(property) &&
        (ts.isIdentifier(property.name) || ts.isStringLiteral(property.name))
      ) {
        shape.keys.set(property.name.text, property.initializer);
      } else if (ts.isSpreadAssignment(property)) {
        const inner = evalShape(property.expression, fn);
        for (const [k, v] of inner.keys) shape.keys.set(k, v);
        shape.params.push(...inner.params);
      } else {
        throw new Failure(`argument key not a plain name: ${property.getText()}`);
      }
    }
    return shape;
  };

  // The declaration a wrapper's callers refer to: the variable or property holding it, or the
  // named function or method itself.
  const wrapperDeclaration = (fn: FunctionLike): ts.Declaration => {
    const holder = fn.parent;
    if (
      (ts.isVariableDeclaration(holder) || ts.isPropertyAssignment(holder) || ts.isPropertyDeclaration(holder)) &&
      holder.initializer === fn
    ) {
      return holder;
    }
    if (fn.name !== undefined) return fn;
    throw new Failure("a wrapper passes its parameter on but has no name to follow");
  };

  // Every direct call of `target`, with what its parameters mean for the command.
  const follow = (target: ts.Declaration, binding: Binding, depth: number): void => {
    let uses = 0;
    for (const id of references.get(target) ?? []) {
      const parent = id.parent;
      if (ts.isImportSpecifier(parent) || ts.isExportSpecifier(parent) || ts.isImportClause(parent)) continue;
      if ((target as ts.NamedDeclaration).name === id) continue;
      uses += 1;
      const callee = ts.isPropertyAccessExpression(parent) && parent.name === id ? parent : id;
      const call = callee.parent;
      if (!ts.isCallExpression(call) || call.expression !== callee) {
        unresolved.push({ site: site(id), reason: `${id.text} used other than by a direct call` });
        continue;
      }
      try {
        onCall(call, binding, depth);
      } catch (error) {
        if (!(error instanceof Failure)) throw error;
        unresolved.push({ site: site(call), reason: error.message });
      }
    }
    // A wrapper whose calls were not found would hide the commands it is called with.
    if (uses === 0) unresolved.push({ site: site(target), reason: "no call of it found" });
  };

  const onCall = (call: ts.CallExpression, binding: Binding, depth: number): void => {
    if (call.arguments.some(ts.isSpreadElement)) throw new Failure("spread call arguments");
    const fn = enclosingFunction(call);
    const command = binding.command.flatMap((p) =>
      typeof p === "string" ? [p] : evalName(call.arguments[p.param], fn),
    );
    const args: Shape = { keys: new Map(binding.args.keys), params: [] };
    for (const p of binding.args.params) {
      const inner = evalShape(call.arguments[p], fn);
      for (const [k, v] of inner.keys) args.keys.set(k, v);
      args.params.push(...inner.params);
    }
    if (command.every((p) => typeof p === "string") && args.params.length === 0) {
      calls.push({ command: command.join(""), args: args.keys, site: site(call) });
      return;
    }
    if (fn === undefined) throw new Failure("command built from something other than literals");
    if (depth > 8) throw new Failure("wrappers nest too deep");
    follow(wrapperDeclaration(fn), { command: mergeText(command), args }, depth + 1);
  };

  follow(sinkDeclaration, { command: [{ param: 0 }], args: { keys: new Map(), params: [1] } }, 0);
  return { calls, unresolved };
}

function mergeText(parts: Part[]): Part[] {
  const out: Part[] = [];
  for (const p of parts) {
    const last = out[out.length - 1];
    if (typeof p === "string" && typeof last === "string") out[out.length - 1] = last + p;
    else out.push(p);
  }
  return out;
}

function isInside(node: ts.Node, container: ts.Node): boolean {
  return node.getSourceFile() === container.getSourceFile() && node.pos >= container.pos && node.end <= container.end;
}

function fail(message: string): never {
  throw new Error(message);
}

/** An argument type of the native command table, in its snake_case form. */
export type ArgType = "text" | "boolean" | "integer" | "number_array" | "object" | "any";

/**
 * Why the value `expr` cannot decode as `type` (a required argument must not be null or
 * undefined), or null when every type the checker allows for it fits.
 */
export function valueMisfit(
  checker: ts.TypeChecker,
  expr: ts.Expression,
  type: ArgType,
  required: boolean,
): string | null {
  const shorthand = ts.isIdentifier(expr) && ts.isShorthandPropertyAssignment(expr.parent) ? expr.parent : null;
  const declared =
    shorthand === null
      ? checker.getTypeAtLocation(expr)
      : checker.getTypeOfSymbolAtLocation(
          checker.getShorthandAssignmentValueSymbol(shorthand) ?? fail("shorthand without a value"),
          expr,
        );
  const whole = checker.typeToString(declared);
  // A type parameter's value is of its constraint (`N extends string` is a text).
  const value =
    declared.flags & ts.TypeFlags.TypeParameter ? (checker.getBaseConstraintOfType(declared) ?? declared) : declared;
  for (const part of value.isUnion() ? value.types : [value]) {
    if (part.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined | ts.TypeFlags.Void)) {
      if (required) return `required, but may be ${checker.typeToString(part)} (${whole})`;
      continue;
    }
    if (type === "any") continue;
    if (part.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown) || !fits(checker, part, type)) {
      return `typed ${whole}, expected ${type}`;
    }
  }
  return null;
}

function fits(checker: ts.TypeChecker, part: ts.Type, type: Exclude<ArgType, "any">): boolean {
  const flags = part.flags;
  switch (type) {
    case "text":
      return (flags & ts.TypeFlags.StringLike) !== 0;
    case "boolean":
      return (flags & ts.TypeFlags.BooleanLike) !== 0;
    case "integer":
      return (flags & ts.TypeFlags.NumberLike) !== 0;
    case "number_array": {
      if (!checker.isArrayType(part)) return false;
      const element = checker.getTypeArguments(part as ts.TypeReference)[0];
      return element !== undefined && (element.flags & ts.TypeFlags.NumberLike) !== 0;
    }
    case "object":
      return (flags & (ts.TypeFlags.Object | ts.TypeFlags.NonPrimitive)) !== 0 && !checker.isArrayType(part);
  }
}
