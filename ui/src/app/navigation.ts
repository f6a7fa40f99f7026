// The sidebar's entries: the main navigation and the tools that can appear in quick access.
import {
  AudioWaveform,
  Bot,
  FileCog,
  FileVideo,
  Folder,
  House,
  ListChecks,
  Minimize2,
  Stamp,
  type LucideIcon,
} from 'lucide-react';

export interface NavItem {
  id: string;
  labelKey: string;
  icon: LucideIcon;
  href?: string;
  disabled?: boolean;
}

export interface QuickAccessItem {
  id: string;
  labelKey: string;
  icon: LucideIcon;
  color: string;
  activeGradient: string;
  href: string;
}

export const navItems: NavItem[] = [
  { id: 'home', labelKey: 'nav.home', icon: House, href: '/' },
  { id: 'tasks', labelKey: 'nav.tasks', icon: ListChecks, href: '/tasks' },
  { id: 'my-files', labelKey: 'nav.my_files', icon: Folder, href: '/my/files' },
  { id: 'ai-tools', labelKey: 'nav.ai_tools', icon: Bot, disabled: true },
];

export const quickAccessItems: QuickAccessItem[] = [
  {
    id: 'converter',
    labelKey: 'quick.converter',
    icon: FileVideo,
    color: '#8b5cf6',
    activeGradient: 'var(--gradient-converter)',
    href: '/converter',
  },
  {
    id: 'denoise',
    labelKey: 'quick.denoise',
    icon: AudioWaveform,
    color: '#0ea5e9',
    activeGradient: 'var(--gradient-downloader)',
    href: '/denoise',
  },
  {
    id: 'metadata',
    labelKey: 'quick.metadata',
    icon: FileCog,
    color: '#10b981',
    activeGradient: 'var(--gradient-downloader)',
    href: '/metadata',
  },
  {
    id: 'compressor',
    labelKey: 'quick.compressor',
    icon: Minimize2,
    color: '#f43f5e',
    activeGradient: 'var(--gradient-compressor)',
    href: '/compressor',
  },
  {
    id: 'watermark',
    labelKey: 'quick.watermark',
    icon: Stamp,
    color: '#f59e0b',
    activeGradient: 'var(--gradient-compressor)',
    href: '/watermark',
  },
];

/** "/" is active only on "/"; any other entry while the path begins with it. */
export const isNavActive = (href: string | undefined, path: string): boolean =>
  href === '/' ? path === '/' : !!href && path.startsWith(href);

/** The quick-access tool a path belongs to, in list order. */
export const quickAccessHrefFor = (path: string): string | undefined =>
  quickAccessItems.find((item) => path.startsWith(item.href))?.href;

/** Pinned entries in pin order, then the recent ones not pinned; unknown hrefs skipped. */
export function quickAccessRows(pinned: string[], recent: string[]): { item: QuickAccessItem; pinned: boolean }[] {
  const byHref = new Map(quickAccessItems.map((item) => [item.href, item]));
  const rows: { item: QuickAccessItem; pinned: boolean }[] = [];
  for (const href of pinned) {
    const item = byHref.get(href);
    if (item) rows.push({ item, pinned: true });
  }
  for (const href of recent) {
    const item = byHref.get(href);
    if (item && !pinned.includes(href)) rows.push({ item, pinned: false });
  }
  return rows;
}

export const unreadBadgeText = (count: number): string | undefined =>
  count <= 0 ? undefined : count > 99 ? '99+' : String(count);
