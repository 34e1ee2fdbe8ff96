// The one map of icons; nothing else imports the icon library, and configuration names icons
// by a key of this map.
//
// An icon renders as one element with the library's default look: its shapes (the library's
// data, turned into markup once per icon) reach the browser as markup, instead of the library's
// component building its attributes and one element per shape on every render, which cost a
// cold start ~14 ms of the first render.

import type * as React from "react";
import type { LucideIconData, LucideIconNode } from "lucide-react";
import * as AlertTriangle from "lucide-react/icons/triangle-exclamation-point";
import * as AppWindow from "lucide-react/icons/app-window";
import * as ArrowDown from "lucide-react/icons/arrow-down";
import * as ArrowLeft from "lucide-react/icons/arrow-left";
import * as BookOpenText from "lucide-react/icons/book-open-text";
import * as Brain from "lucide-react/icons/brain";
import * as Briefcase from "lucide-react/icons/briefcase";
import * as Building2 from "lucide-react/icons/building-complex";
import * as Calendar from "lucide-react/icons/calendar";
import * as Check from "lucide-react/icons/check";
import * as CheckCircle2 from "lucide-react/icons/circle-check";
import * as ChevronDown from "lucide-react/icons/chevron-down";
import * as ChevronRight from "lucide-react/icons/chevron-right";
import * as CircleDot from "lucide-react/icons/circle-dot";
import * as ClipboardCheck from "lucide-react/icons/clipboard-check";
import * as ClipboardPaste from "lucide-react/icons/clipboard-paste";
import * as CodeXml from "lucide-react/icons/code-xml";
import * as Copy from "lucide-react/icons/copy";
import * as Download from "lucide-react/icons/download";
import * as DownloadCloud from "lucide-react/icons/cloud-download";
import * as Droplets from "lucide-react/icons/droplets";
import * as ExternalLink from "lucide-react/icons/external-link";
import * as EyeOff from "lucide-react/icons/eye-off";
import * as FileText from "lucide-react/icons/file-text";
import * as Flame from "lucide-react/icons/flame";
import * as FlaskConical from "lucide-react/icons/flask-conical";
import * as Gauge from "lucide-react/icons/gauge";
import * as Globe from "lucide-react/icons/globe";
import * as Headphones from "lucide-react/icons/headphones";
import * as KeyRound from "lucide-react/icons/key-round";
import * as Languages from "lucide-react/icons/languages";
import * as Layers from "lucide-react/icons/layers";
import * as LayoutDashboard from "lucide-react/icons/layout-dashboard";
import * as Link2 from "lucide-react/icons/link-horizontal";
import * as Loader2 from "lucide-react/icons/loader-circle";
import * as Lock from "lucide-react/icons/lock";
import * as LogIn from "lucide-react/icons/log-in";
import * as MessageCircle from "lucide-react/icons/message-circle";
import * as MessageSquareQuote from "lucide-react/icons/message-square-quote";
import * as Mic from "lucide-react/icons/mic";
import * as Monitor from "lucide-react/icons/monitor";
import * as Pencil from "lucide-react/icons/pencil";
import * as Pin from "lucide-react/icons/pin";
import * as PinOff from "lucide-react/icons/pin-off";
import * as Plus from "lucide-react/icons/plus";
import * as Radio from "lucide-react/icons/radio";
import * as RadioTower from "lucide-react/icons/radio-tower";
import * as RefreshCw from "lucide-react/icons/refresh-cw";
import * as Repeat from "lucide-react/icons/repeat";
import * as Rocket from "lucide-react/icons/rocket";
import * as RotateCcw from "lucide-react/icons/rotate-ccw";
import * as RotateCw from "lucide-react/icons/rotate-cw";
import * as Save from "lucide-react/icons/save";
import * as ScanText from "lucide-react/icons/scan-text";
import * as ScrollText from "lucide-react/icons/scroll-text";
import * as Search from "lucide-react/icons/search";
import * as Send from "lucide-react/icons/send";
import * as Settings from "lucide-react/icons/settings";
import * as ShieldAlert from "lucide-react/icons/shield-exclamation-point";
import * as ShieldCheck from "lucide-react/icons/shield-check";
import * as Sparkles from "lucide-react/icons/sparkles";
import * as Square from "lucide-react/icons/square";
import * as Target from "lucide-react/icons/target";
import * as Trash2 from "lucide-react/icons/trash";
import * as Trophy from "lucide-react/icons/trophy";
import * as Upload from "lucide-react/icons/upload";
import * as User from "lucide-react/icons/user";
import * as Users from "lucide-react/icons/users";
import * as Video from "lucide-react/icons/video";
import * as X from "lucide-react/icons/x";
import * as XCircle from "lucide-react/icons/circle-x";
import * as Zap from "lucide-react/icons/zap";

type IconProps = Omit<React.ComponentProps<"svg">, "children" | "dangerouslySetInnerHTML">;
export type IconComponent = ((props: IconProps) => React.JSX.Element) & { displayName: string };

const escapeAttribute = (value: unknown) =>
  String(value).replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

function shapeMarkup(nodes: readonly LucideIconNode[]): string {
  return nodes
    .map(([tag, attributes, children]) => {
      const attrs = Object.entries(attributes)
        .filter(([name, value]) => name !== "key" && value != null)
        .map(([name, value]) => ` ${name}="${escapeAttribute(value)}"`)
        .join("");
      return children ? `<${tag}${attrs}>${shapeMarkup(children)}</${tag}>` : `<${tag}${attrs}/>`;
    })
    .join("");
}

// As the library does: an icon without a label of its own is hidden from assistive technology.
const hasLabel = (props: IconProps) =>
  Object.entries(props).some(
    ([name, value]) => value != null && (name.startsWith("aria-") || name === "role" || name === "title"),
  );

function icon(module: unknown): IconComponent {
  const data = (module as { __iconData?: LucideIconData }).__iconData;
  if (data === undefined) throw new Error("The icon library no longer exports its shape data");
  const viewBox = `0 0 ${String(data.size ?? 24)} ${String(data.size ?? 24)}`;
  const shapes = data.node;
  const aliases = (data.aliases ?? []).filter((a): a is string => typeof a === "string" && a.trim() !== "");
  const names = [...(data.name ? [data.name] : []), ...aliases];
  const baseClass = ["lucide", ...names.map((n) => `lucide-${n}`)].join(" ");
  let markup: { __html: string } | undefined;
  function Icon({ className, ...rest }: IconProps) {
    markup ??= { __html: shapeMarkup(shapes) };
    return (
      <svg
        xmlns="http://www.w3.org/2000/svg"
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
        dangerouslySetInnerHTML={markup}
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
      <path fill="#4285F4" d="M23.5 12.3c0-.8-.1-1.6-.2-2.3H12v4.4h6.5a5.6 5.6 0 0 1-2.4 3.6v3h3.9c2.2-2.1 3.5-5.1 3.5-8.7z" />
      <path fill="#34A853" d="M12 24c3.2 0 6-1.1 7.9-2.9l-3.9-3c-1 .7-2.4 1.1-4 1.1-3.1 0-5.7-2.1-6.7-4.9h-4v3.1A12 12 0 0 0 12 24z" />
      <path fill="#FBBC05" d="M5.3 14.3a7.2 7.2 0 0 1 0-4.6V6.6h-4a12 12 0 0 0 0 10.8l4-3.1z" />
      <path fill="#EA4335" d="M12 4.8c1.8 0 3.3.6 4.6 1.8l3.4-3.4A12 12 0 0 0 1.3 6.6l4 3.1C6.3 6.9 8.9 4.8 12 4.8z" />
    </svg>
  );
}
