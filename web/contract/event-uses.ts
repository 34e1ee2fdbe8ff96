// Finds, by reading the sources with the TypeScript checker, every event the page listens to or
// sends. Every listener and sender has one of two declared function types (`Listen`, `Emit`)
// whose event parameter is a type parameter, so the name at each call is a type: a literal, or
// a template with the id in it, read here as the native table writes it ("stt:{}:chunk"). A
// listener's payload type is the type of its handler's parameter. A call whose name is not such
// a type, and a listener or sender handed to something not of its own type, is reported as
// unresolved instead of being skipped, so nothing goes unchecked in silence.

import ts from "typescript";

/** What a handler reads of its payload. */
export type PayloadRead =
  | { form: "nothing" }
  | { form: "text" | "number" }
  | { form: "object"; keys: string[] }
  | { form: "untyped"; type: string };

export interface EventUse {
  kind: "listen" | "emit";
  /** Names with "{}" where an id goes; more than one where the name is a union. */
  names: string[];
  /** Listens only. */
  payload?: PayloadRead;
  site: string;
}

export interface Unresolved {
  site: string;
  reason: string;
}

export interface EventExtraction {
  uses: EventUse[];
  unresolved: Unresolved[];
}

export interface EventExtractOptions {
  /** The file declaring the `Listen` and `Emit` types. */
  typesFile: string;
  /** The raw bridge method (interface and method name) and the file that alone may call it. */
  rawMethod?: { interfaceName: string; name: string; file: string };
  /** Functions of `typesFile` that send with the name at another position: name -> index. */
  otherSenders?: Record<string, number>;
  isSource: (fileName: string) => boolean;
}

class Failure extends Error {}

export function extractEventUses(program: ts.Program, options: EventExtractOptions): EventExtraction {
  const checker = program.getTypeChecker();
  const uses: EventUse[] = [];
  const unresolved: Unresolved[] = [];
  const site = (node: ts.Node): string => {
    const file = node.getSourceFile();
    const { line } = file.getLineAndCharacterOfPosition(node.getStart());
    return `${file.fileName}:${String(line + 1)}`;
  };

  const typesSource = program.getSourceFile(options.typesFile);
  if (typesSource === undefined) throw new Error(`types file not in the program: ${options.typesFile}`);
  const aliasSignature = (name: string): ts.SignatureDeclaration => {
    const alias = typesSource.statements.find(
      (s): s is ts.TypeAliasDeclaration => ts.isTypeAliasDeclaration(s) && s.name.text === name,
    );
    if (alias === undefined || !ts.isFunctionTypeNode(alias.type)) {
      throw new Error(`no function type ${name} in ${options.typesFile}`);
    }
    return alias.type;
  };
  // The event name's position in each listening or sending declaration.
  const kinds = new Map<ts.Declaration, { kind: EventUse["kind"]; nameAt: number }>([
    [aliasSignature("Listen"), { kind: "listen", nameAt: 0 }],
    [aliasSignature("Emit"), { kind: "emit", nameAt: 0 }],
  ]);
  for (const [name, nameAt] of Object.entries(options.otherSenders ?? {})) {
    const fn = typesSource.statements.find(
      (s): s is ts.FunctionDeclaration => ts.isFunctionDeclaration(s) && s.name?.text === name,
    );
    if (fn === undefined) throw new Error(`no function ${name} in ${options.typesFile}`);
    kinds.set(fn, { kind: "emit", nameAt });
  }

  // The listening or sending declaration a value of this type is called through, if any.
  const eventFunction = (type: ts.Type): ts.Declaration | undefined => {
    for (const signature of type.getNonNullableType().getCallSignatures()) {
      const declaration = signature.getDeclaration() as ts.Declaration | undefined;
      if (declaration !== undefined && kinds.has(declaration)) return declaration;
    }
    return undefined;
  };

  // "{}" for each id: the template's holes must be plain strings.
  const namesOf = (type: ts.Type, text: string): string[] => {
    const parts = type.isUnion() ? type.types : [type];
    return parts.map((part) => {
      if (part.isStringLiteral()) return part.value;
      if (part.flags & ts.TypeFlags.TemplateLiteral) {
        const template = part as ts.TemplateLiteralType;
        if (template.types.every((t) => t.flags & ts.TypeFlags.String)) return template.texts.join("{}");
      }
      throw new Failure(`event name not a literal or an id template: ${text} (${checker.typeToString(type)})`);
    });
  };

  const payloadOf = (handler: ts.Expression | undefined): PayloadRead => {
    if (handler === undefined) throw new Failure("no handler");
    const signatures = checker.getTypeAtLocation(handler).getCallSignatures();
    if (signatures.length !== 1) throw new Failure(`handler not one function: ${handler.getText()}`);
    const [parameter] = signatures[0]?.getParameters() ?? [];
    if (parameter === undefined) return { form: "nothing" };
    const declared = checker.getTypeOfSymbolAtLocation(parameter, handler);
    const text = checker.typeToString(declared);
    // (`unknown` without null and undefined would be `{}`, an object without keys.)
    if (declared.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown | ts.TypeFlags.Never)) {
      return { form: "untyped", type: text };
    }
    const type = declared.getNonNullableType();
    const parts = type.isUnion() ? type.types : [type];
    if (parts.every((p) => p.flags & ts.TypeFlags.StringLike)) return { form: "text" };
    if (parts.every((p) => p.flags & ts.TypeFlags.NumberLike)) return { form: "number" };
    if (parts.length === 1 && type.flags & ts.TypeFlags.Object && !checker.isArrayLikeType(type)) {
      return { form: "object", keys: type.getProperties().map((p) => p.name) };
    }
    return { form: "untyped", type: text };
  };

  // A listener or sender passing its own name parameter on to another one (a wrapper): its
  // own calls are checked where they are made.
  const forwards = (arg: ts.Expression, call: ts.CallExpression): boolean => {
    if (!ts.isIdentifier(arg)) return false;
    const declaration = checker.getSymbolAtLocation(arg)?.valueDeclaration;
    if (declaration === undefined || !ts.isParameter(declaration)) return false;
    const fn = declaration.parent;
    if (!isInside(call, fn)) return false;
    if (!(ts.isArrowFunction(fn) || ts.isFunctionExpression(fn))) return false;
    const contextual = checker.getContextualType(fn);
    return contextual !== undefined && eventFunction(contextual) !== undefined;
  };

  const onCall = (call: ts.CallExpression, declaration: ts.Declaration) => {
    const { kind, nameAt } = kinds.get(declaration) ?? fail("not an event function");
    if (call.arguments.some(ts.isSpreadElement)) throw new Failure("spread call arguments");
    const arg = call.arguments[nameAt] ?? fail("no event name");
    if (forwards(arg, call)) return;
    const names = namesOf(checker.getTypeAtLocation(arg), arg.getText());
    if (kind === "emit") uses.push({ kind, names, site: site(call) });
    else uses.push({ kind, names, payload: payloadOf(call.arguments[nameAt + 1]), site: site(call) });
  };

  // A listener or sender as a value keeps its type (and its calls are found as calls of it)
  // unless it goes where another type is expected, or is cast.
  const onValue = (expr: ts.Expression) => {
    const parent = expr.parent;
    const cast = ts.isAsExpression(parent) || ts.isTypeAssertionExpression(parent) || ts.isSatisfiesExpression(parent);
    const contextual = checker.getContextualType(expr);
    if (!cast && (contextual === undefined || eventFunction(contextual) !== undefined)) return;
    throw new Failure(`${expr.getText()} passed on as another type`);
  };

  for (const file of program.getSourceFiles()) {
    if (file.isDeclarationFile || !options.isSource(file.fileName)) continue;
    const visit = (node: ts.Node): void => {
      try {
        if (ts.isCallExpression(node)) {
          const declaration = checker.getResolvedSignature(node)?.getDeclaration() as ts.Declaration | undefined;
          if (declaration !== undefined && kinds.has(declaration)) onCall(node, declaration);
        } else if (
          (ts.isIdentifier(node) && !ts.isPropertyAccessExpression(node.parent)) ||
          ts.isPropertyAccessExpression(node)
        ) {
          const expr = node as ts.Expression;
          const parent = expr.parent;
          const callee = ts.isCallExpression(parent) && parent.expression === expr;
          const named = ts.isIdentifier(expr) && isDeclarationName(expr);
          if (!callee && !named && eventFunction(checker.getTypeAtLocation(expr)) !== undefined) onValue(expr);
        }
        const raw = options.rawMethod;
        if (raw !== undefined && ts.isPropertyAccessExpression(node) && node.name.text === raw.name) {
          const owner = checker.getSymbolAtLocation(node.name)?.declarations?.[0]?.parent;
          const outside = node.getSourceFile().fileName !== raw.file;
          if (
            outside &&
            owner !== undefined &&
            ts.isInterfaceDeclaration(owner) &&
            owner.name.text === raw.interfaceName
          ) {
            throw new Failure(`raw bridge ${raw.name} outside ${raw.file}`);
          }
        }
      } catch (error) {
        if (!(error instanceof Failure)) throw error;
        unresolved.push({ site: site(node), reason: error.message });
      }
      ts.forEachChild(node, visit);
    };
    visit(file);
  }
  return { uses, unresolved };
}

// The name being declared, imported or exported, not a use of the value.
function isDeclarationName(id: ts.Identifier): boolean {
  const parent = id.parent;
  return (
    ts.isImportSpecifier(parent) ||
    ts.isExportSpecifier(parent) ||
    ts.isImportClause(parent) ||
    ts.isNamespaceImport(parent) ||
    ((ts.isVariableDeclaration(parent) ||
      ts.isPropertySignature(parent) ||
      ts.isPropertyAssignment(parent) ||
      ts.isPropertyDeclaration(parent) ||
      ts.isParameter(parent) ||
      ts.isBindingElement(parent) ||
      ts.isMethodSignature(parent) ||
      ts.isFunctionDeclaration(parent)) &&
      parent.name === id)
  );
}

function isInside(node: ts.Node, container: ts.Node): boolean {
  return node.getSourceFile() === container.getSourceFile() && node.pos >= container.pos && node.end <= container.end;
}

function fail(message: string): never {
  throw new Error(message);
}

/** One row of the native event table. */
export interface NativeEvent {
  name: string;
  payload: "object" | "text" | "number" | "none" | "stream";
  keys: string[];
}

/**
 * What does not hold between the page's listeners and senders and the native event table:
 * each name listened to is sent by native code (with the payload read: its form, and for an
 * object every key read) or by a page; each name a page sends is listened to.
 */
export function eventProblems(uses: readonly EventUse[], native: readonly NativeEvent[], where = (s: string) => s) {
  const byName = new Map(native.map((e) => [e.name, e]));
  const emitted = new Set(uses.filter((u) => u.kind === "emit").flatMap((u) => u.names));
  const listened = new Set(uses.filter((u) => u.kind === "listen").flatMap((u) => u.names));
  const problems: string[] = [];
  for (const use of uses) {
    for (const name of use.names) {
      const at = `${name} (${where(use.site)})`;
      if (use.kind === "emit") {
        if (!listened.has(name)) problems.push(`${at}: sent, but no page listens to it`);
        continue;
      }
      const spec = byName.get(name);
      if (spec === undefined) {
        if (!emitted.has(name)) problems.push(`${at}: listened to, but sent neither by native code nor by a page`);
        continue;
      }
      const read = use.payload ?? { form: "nothing" };
      if (read.form === "nothing") continue;
      if (read.form === "untyped") {
        problems.push(`${at}: the handler's payload is ${read.type}; name the type of what it reads`);
      } else if (read.form === "object") {
        // A stream's records are objects whose keys the table does not list.
        if (spec.payload === "stream") continue;
        if (spec.payload !== "object") problems.push(`${at}: reads an object, native code sends ${spec.payload}`);
        else {
          const unsent = read.keys.filter((k) => !spec.keys.includes(k));
          if (unsent.length > 0) problems.push(`${at}: reads ${unsent.join(", ")}, not sent by native code`);
        }
      } else if (read.form !== spec.payload) {
        problems.push(`${at}: reads ${read.form}, native code sends ${spec.payload}`);
      }
    }
  }
  return problems;
}
