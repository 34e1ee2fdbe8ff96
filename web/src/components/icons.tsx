// The one map of icons; nothing else imports the icon library, and configuration names icons
// by a key of this map.

import type * as React from "react";
import {
  AlertTriangle,
  BookOpenText,
  Briefcase,
  Building2,
  Check,
  CheckCircle2,
  ChevronDown,
  ChevronRight,
  ClipboardCheck,
  Copy,
  DownloadCloud,
  FileText,
  FlaskConical,
  Globe,
  KeyRound,
  Layers,
  LayoutDashboard,
  Loader2,
  LogIn,
  Lock,
  MessageSquareQuote,
  Mic,
  Radio,
  RadioTower,
  Rocket,
  ScrollText,
  Search,
  Settings,
  ShieldAlert,
  ShieldCheck,
  Sparkles,
  X,
  XCircle,
} from "lucide-react";
import {
  AppWindow,
  ArrowLeft,
  Calendar,
  CircleDot,
  CodeXml,
  Download,
  ExternalLink,
  Flame,
  Gauge,
  Link2,
  Pencil,
  Plus,
  Repeat,
  RotateCw,
  Target,
  Trash2,
  Trophy,
  Users,
  Video,
} from "lucide-react";

export const Icons = {
  alert: AlertTriangle,
  bookOpenText: BookOpenText,
  briefcase: Briefcase,
  building: Building2,
  check: Check,
  checkCircle: CheckCircle2,
  chevronDown: ChevronDown,
  chevronRight: ChevronRight,
  clipboardCheck: ClipboardCheck,
  close: X,
  copy: Copy,
  downloadCloud: DownloadCloud,
  errorCircle: XCircle,
  fileText: FileText,
  flask: FlaskConical,
  globe: Globe,
  key: KeyRound,
  layers: Layers,
  layoutDashboard: LayoutDashboard,
  lock: Lock,
  logIn: LogIn,
  messageSquareQuote: MessageSquareQuote,
  mic: Mic,
  radio: Radio,
  radioTower: RadioTower,
  rocket: Rocket,
  scrollText: ScrollText,
  search: Search,
  settings: Settings,
  shieldAlert: ShieldAlert,
  shieldCheck: ShieldCheck,
  sparkles: Sparkles,
  spinner: Loader2,
  // Preparation and review pages.
  appWindow: AppWindow,
  arrowLeft: ArrowLeft,
  calendar: Calendar,
  circleDot: CircleDot,
  code: CodeXml,
  download: Download,
  externalLink: ExternalLink,
  flame: Flame,
  gauge: Gauge,
  link: Link2,
  pencil: Pencil,
  plus: Plus,
  repeat: Repeat,
  reload: RotateCw,
  target: Target,
  trash: Trash2,
  trophy: Trophy,
  users: Users,
  video: Video,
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
