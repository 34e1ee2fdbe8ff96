// The one map of icons; nothing else imports the icon library, and configuration names icons
// by a key of this map.
//
// An icon renders as one element with the library's default look. React makes only the <svg>;
// its shapes are built from the library's data once per icon and each drawn icon gets a copy,
// instead of one React element per shape on every render or a markup parse per drawn icon, both
// of which showed in a cold start's first render.

import type * as React from "react";
import type { LucideIconData, LucideIconNode } from "lucide-react";
import { __iconData as AlertTriangle } from "lucide-react/icons/triangle-exclamation-point";
import { __iconData as AppWindow } from "lucide-react/icons/app-window";
import { __iconData as ArrowDown } from "lucide-react/icons/arrow-down";
import { __iconData as ArrowLeft } from "lucide-react/icons/arrow-left";
import { __iconData as BookOpenText } from "lucide-react/icons/book-open-text";
import { __iconData as Brain } from "lucide-react/icons/brain";
import { __iconData as Briefcase } from "lucide-react/icons/briefcase";
import { __iconData as Building2 } from "lucide-react/icons/building-complex";
import { __iconData as Calendar } from "lucide-react/icons/calendar";
import { __iconData as Check } from "lucide-react/icons/check";
import { __iconData as CheckCircle2 } from "lucide-react/icons/circle-check";
import { __iconData as ChevronDown } from "lucide-react/icons/chevron-down";
import { __iconData as ChevronRight } from "lucide-react/icons/chevron-right";
import { __iconData as CircleDot } from "lucide-react/icons/circle-dot";
import { __iconData as ClipboardCheck } from "lucide-react/icons/clipboard-check";
import { __iconData as ClipboardPaste } from "lucide-react/icons/clipboard-paste";
import { __iconData as CodeXml } from "lucide-react/icons/code-xml";
import { __iconData as Copy } from "lucide-react/icons/copy";
import { __iconData as Download } from "lucide-react/icons/download";
import { __iconData as DownloadCloud } from "lucide-react/icons/cloud-download";
import { __iconData as Droplets } from "lucide-react/icons/droplets";
import { __iconData as ExternalLink } from "lucide-react/icons/external-link";
import { __iconData as EyeOff } from "lucide-react/icons/eye-off";
import { __iconData as FileText } from "lucide-react/icons/file-text";
import { __iconData as Flame } from "lucide-react/icons/flame";
import { __iconData as FlaskConical } from "lucide-react/icons/flask-conical";
import { __iconData as Gauge } from "lucide-react/icons/gauge";
import { __iconData as Globe } from "lucide-react/icons/globe";
import { __iconData as Headphones } from "lucide-react/icons/headphones";
import { __iconData as KeyRound } from "lucide-react/icons/key-round";
import { __iconData as Languages } from "lucide-react/icons/languages";
import { __iconData as Layers } from "lucide-react/icons/layers";
import { __iconData as LayoutDashboard } from "lucide-react/icons/layout-dashboard";
import { __iconData as Link2 } from "lucide-react/icons/link-horizontal";
import { __iconData as Loader2 } from "lucide-react/icons/loader-circle";
import { __iconData as Lock } from "lucide-react/icons/lock";
import { __iconData as LogIn } from "lucide-react/icons/log-in";
import { __iconData as MessageCircle } from "lucide-react/icons/message-circle";
import { __iconData as MessageSquareQuote } from "lucide-react/icons/message-square-quote";
import { __iconData as Mic } from "lucide-react/icons/mic";
import { __iconData as Monitor } from "lucide-react/icons/monitor";
import { __iconData as Pencil } from "lucide-react/icons/pencil";
import { __iconData as Pin } from "lucide-react/icons/pin";
import { __iconData as PinOff } from "lucide-react/icons/pin-off";
import { __iconData as Plus } from "lucide-react/icons/plus";
import { __iconData as Radio } from "lucide-react/icons/radio";
import { __iconData as RadioTower } from "lucide-react/icons/radio-tower";
import { __iconData as RefreshCw } from "lucide-react/icons/refresh-cw";
import { __iconData as Repeat } from "lucide-react/icons/repeat";
import { __iconData as Rocket } from "lucide-react/icons/rocket";
import { __iconData as RotateCcw } from "lucide-react/icons/rotate-ccw";
import { __iconData as RotateCw } from "lucide-react/icons/rotate-cw";
import { __iconData as Save } from "lucide-react/icons/save";
import { __iconData as ScanText } from "lucide-react/icons/scan-text";
import { __iconData as ScrollText } from "lucide-react/icons/scroll-text";
import { __iconData as Search } from "lucide-react/icons/search";
import { __iconData as Send } from "lucide-react/icons/send";
import { __iconData as Settings } from "lucide-react/icons/settings";
import { __iconData as ShieldAlert } from "lucide-react/icons/shield-exclamation-point";
import { __iconData as ShieldCheck } from "lucide-react/icons/shield-check";
import { __iconData as Sparkles } from "lucide-react/icons/sparkles";
import { __iconData as Square } from "lucide-react/icons/square";
import { __iconData as Target } from "lucide-react/icons/target";
import { __iconData as Trash2 } from "lucide-react/icons/trash";
import { __iconData as Trophy } from "lucide-react/icons/trophy";
import { __iconData as Upload } from "lucide-react/icons/upload";
import { __iconData as User } from "lucide-react/icons/user";
import { __iconData as Users } from "lucide-react/icons/users";
import { __iconData as Video } from "lucide-react/icons/video";
import { __iconData as X } from "lucide-react/icons/x";
import { __iconData as XCircle } from "lucide-react/icons/circle-x";
import { __iconData as Zap } from "lucide-react/icons/zap";

// Every icon module shares one declaration file, which leaves out the shape data the module
// exports beside its component; this declares it for all of them. Importing only the data lets
// the build drop the library's components (see the build's pure functions).
declare module "lucide-react/icons/x" {
  export const __iconData: LucideIconData | undefined;
}

type IconProps = Omit<React.ComponentProps<"svg">, "children" | "dangerouslySetInnerHTML" | "ref">;
export type IconComponent = ((props: IconProps) => React.JSX.Element) & { displayName: string };

const SVG_NS = "http://www.w3.org/2000/svg";

function buildShapes(nodes: readonly LucideIconNode[], into: Node): void {
  for (const [tag, attributes, children] of nodes) {
    const shape = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes)) {
      // The library's shape attributes are text or numbers.
      if (name !== "key" && value != null) shape.setAttribute(name, String(value as string | number));
    }
    if (children) buildShapes(children, shape);
    into.appendChild(shape);
  }
}

// As the library does: an icon without a label of its own is hidden from assistive technology.
const hasLabel = (props: IconProps) =>
  Object.entries(props).some(
    ([name, value]) => value != null && (name.startsWith("aria-") || name === "role" || name === "title"),
  );

function icon(data: LucideIconData | undefined): IconComponent {
  if (data === undefined) throw new Error("The icon library no longer exports its shape data");
  const viewBox = `0 0 ${String(data.size ?? 24)} ${String(data.size ?? 24)}`;
  const nodes = data.node;
  const aliases = (data.aliases ?? []).filter((a): a is string => typeof a === "string" && a.trim() !== "");
  const names = [...(data.name ? [data.name] : []), ...aliases];
  const baseClass = ["lucide", ...names.map((n) => `lucide-${n}`)].join(" ");
  let shapes: DocumentFragment | undefined;
  // One function for every drawn copy, so React calls it only when an <svg> mounts. The <svg>
  // has no React children, so React leaves the shapes alone while it updates the attributes.
  const drawShapes = (svg: SVGSVGElement | null) => {
    if (svg?.firstChild !== null) return;
    if (shapes === undefined) {
      shapes = document.createDocumentFragment();
      buildShapes(nodes, shapes);
    }
    svg.appendChild(shapes.cloneNode(true));
  };
  function Icon({ className, ...rest }: IconProps) {
    return (
      <svg
        xmlns={SVG_NS}
        width={24}
        height={24}
        viewBox={viewBox}
        fill="none"
        stroke="currentColor"
        strokeWidth={2}
        strokeLinecap="round"
        strokeLinejoin="round"
        className={className ? `${baseClass} ${className}` : baseClass}
        aria-hidden={hasLabel(rest) ? undefined : "true"}
        {...rest}
        ref={drawShapes}
      />
    );
  }
  Icon.displayName = data.name ?? "";
  return Icon;
}

export const Icons = {
  alert: icon(AlertTriangle),
  bookOpenText: icon(BookOpenText),
  briefcase: icon(Briefcase),
  building: icon(Building2),
  check: icon(Check),
  checkCircle: icon(CheckCircle2),
  chevronDown: icon(ChevronDown),
  chevronRight: icon(ChevronRight),
  clipboardCheck: icon(ClipboardCheck),
  clipboardPaste: icon(ClipboardPaste),
  close: icon(X),
  copy: icon(Copy),
  downloadCloud: icon(DownloadCloud),
  errorCircle: icon(XCircle),
  fileText: icon(FileText),
  flask: icon(FlaskConical),
  globe: icon(Globe),
  key: icon(KeyRound),
  layers: icon(Layers),
  layoutDashboard: icon(LayoutDashboard),
  lock: icon(Lock),
  logIn: icon(LogIn),
  messageSquareQuote: icon(MessageSquareQuote),
  pencil: icon(Pencil),
  plus: icon(Plus),
  mic: icon(Mic),
  radio: icon(Radio),
  radioTower: icon(RadioTower),
  refresh: icon(RefreshCw),
  reset: icon(RotateCcw),
  rocket: icon(Rocket),
  save: icon(Save),
  scrollText: icon(ScrollText),
  search: icon(Search),
  settings: icon(Settings),
  shieldAlert: icon(ShieldAlert),
  shieldCheck: icon(ShieldCheck),
  sparkles: icon(Sparkles),
  spinner: icon(Loader2),
  trash: icon(Trash2),
  upload: icon(Upload),
  // Preparation and review pages.
  appWindow: icon(AppWindow),
  arrowLeft: icon(ArrowLeft),
  calendar: icon(Calendar),
  circleDot: icon(CircleDot),
  code: icon(CodeXml),
  download: icon(Download),
  externalLink: icon(ExternalLink),
  flame: icon(Flame),
  gauge: icon(Gauge),
  link: icon(Link2),
  repeat: icon(Repeat),
  reload: icon(RotateCw),
  target: icon(Target),
  trophy: icon(Trophy),
  users: icon(Users),
  video: icon(Video),
  // Overlay window.
  arrowDown: icon(ArrowDown),
  hide: icon(EyeOff),
  pin: icon(Pin),
  pinOff: icon(PinOff),
  scanText: icon(ScanText),
  seeThrough: icon(Droplets),
  // Live page and copilot settings.
  brain: icon(Brain),
  headphones: icon(Headphones),
  languages: icon(Languages),
  messageCircle: icon(MessageCircle),
  monitor: icon(Monitor),
  send: icon(Send),
  stop: icon(Square),
  user: icon(User),
  zap: icon(Zap),
} as const;

export type IconName = keyof typeof Icons;

/** Google's four-colour "G" for the sign-in buttons; the icon library has no brand marks. */
export function GoogleLogo(props: React.ComponentProps<"svg">) {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" {...props}>
      <path
        fill="#4285F4"
        d="M23.5 12.3c0-.8-.1-1.6-.2-2.3H12v4.4h6.5a5.6 5.6 0 0 1-2.4 3.6v3h3.9c2.2-2.1 3.5-5.1 3.5-8.7z"
      />
      <path
        fill="#34A853"
        d="M12 24c3.2 0 6-1.1 7.9-2.9l-3.9-3c-1 .7-2.4 1.1-4 1.1-3.1 0-5.7-2.1-6.7-4.9h-4v3.1A12 12 0 0 0 12 24z"
      />
      <path fill="#FBBC05" d="M5.3 14.3a7.2 7.2 0 0 1 0-4.6V6.6h-4a12 12 0 0 0 0 10.8l4-3.1z" />
      <path fill="#EA4335" d="M12 4.8c1.8 0 3.3.6 4.6 1.8l3.4-3.4A12 12 0 0 0 1.3 6.6l4 3.1C6.3 6.9 8.9 4.8 12 4.8z" />
    </svg>
  );
}
