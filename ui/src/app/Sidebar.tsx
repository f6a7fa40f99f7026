// The collapsible sidebar: brand, main navigation (with the unread badge on Tasks) and the
// quick-access list of pinned and recent tools.
import { ChevronDown, ChevronLeft, ChevronRight, Pin, PinOff } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { toast } from 'sonner';
import { localStore, STORAGE_KEYS } from '../stores/storageKeys';
import { useAppStore } from '../stores/useAppStore';
import { isNavActive, navItems, quickAccessRows, unreadBadgeText } from './navigation';

/** No stored value means open; "1" open; anything else collapsed. */
export function readSidebarOpen(): boolean {
  const value = localStore()?.getItem(STORAGE_KEYS.sidebarOpen);
  return value === null || value === undefined || value === '1';
}

export const sidebarWidth = (open: boolean, language: string) =>
  !open ? '4.25rem' : language.startsWith('en') ? '14rem' : '12rem';

function useScrollHint() {
  const list = useRef<HTMLUListElement>(null);
  const [hint, setHint] = useState(false);
  const measure = useCallback(() => {
    const el = list.current;
    if (!el) return;
    setHint(el.scrollHeight > el.clientHeight + 1 && el.scrollTop + el.clientHeight < el.scrollHeight - 4);
  }, []);
  useEffect(() => {
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  });
  return { list, hint, measure };
}

function QuickAccess({ open }: { open: boolean }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const pinned = useAppStore((s) => s.pinnedPaths);
  const recent = useAppStore((s) => s.recentPaths);
  const toggle = useAppStore((s) => s.togglePinQuickAccess);
  const { list, hint, measure } = useScrollHint();
  return (
    <section className="relative flex min-h-0 flex-1 flex-col">
      {open && (
        <h2 className="px-3 pt-4 pb-1 text-xs font-semibold text-muted-foreground uppercase">
          {t('sidebar.quick_access')}
        </h2>
      )}
      <ul
        id="quick-access"
        ref={list}
        onScroll={measure}
        className="fx-scrollbar fx-scrollbar-y flex min-h-0 flex-col gap-0.5 px-2"
      >
        {quickAccessRows(pinned, recent).map(({ item, pinned: isPinned }) => {
          const label = t(item.labelKey);
          const Icon = item.icon;
          return (
            <li
              key={item.href}
              data-href={item.href}
              data-pinned={isPinned}
              data-active={pathname.startsWith(item.href)}
              className="group flex items-center gap-2 rounded-md px-2 py-1.5 hover:bg-sidebar-accent data-[active=true]:bg-sidebar-accent"
            >
              <button
                type="button"
                className="flex min-w-0 flex-1 items-center gap-2 text-left text-sm"
                title={label}
                aria-label={label}
                onClick={() => void navigate(item.href, { state: { fromQuickAccess: true } })}
              >
                <span
                  className="flex size-6 shrink-0 items-center justify-center rounded-md text-white"
                  style={{ background: item.color }}
                >
                  <Icon className="size-3.5" aria-hidden />
                </span>
                {open && <span className="truncate">{label}</span>}
              </button>
              {open && (
                <button
                  type="button"
                  title={t(isPinned ? 'sidebar.unpin' : 'sidebar.pin')}
                  aria-label={t(isPinned ? 'sidebar.unpin' : 'sidebar.pin')}
                  onClick={() => toggle(item.href)}
                  className={`shrink-0 rounded p-0.5 hover:bg-secondary ${isPinned ? '' : 'invisible group-hover:visible'}`}
                >
                  {isPinned ? <PinOff className="size-3.5" aria-hidden /> : <Pin className="size-3.5" aria-hidden />}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {hint && (
        <ChevronDown
          id="quick-access-more"
          className="pointer-events-none absolute bottom-1 left-1/2 size-4 -translate-x-1/2 animate-bounce text-muted-foreground"
          aria-hidden
        />
      )}
    </section>
  );
}

export function Sidebar() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const unread = useAppStore((s) => s.unreadFinishedCount);
  const [open, setOpen] = useState(readSidebarOpen);

  useEffect(() => {
    localStore()?.setItem(STORAGE_KEYS.sidebarOpen, open ? '1' : '0');
  }, [open]);

  return (
    <aside
      id="app-sidebar"
      data-open={open}
      style={{ width: sidebarWidth(open, i18n.language ?? ''), transition: 'width 0.25s ease-out' }}
      className="relative flex h-full shrink-0 flex-col border-r bg-sidebar text-sidebar-foreground"
    >
      <div className="flex items-center gap-2 px-3 py-4">
        <span className="flex size-8 shrink-0 items-center justify-center overflow-hidden rounded-lg bg-background">
          <img src="/logo.png" alt="" className="size-8" />
        </span>
        {open && (
          <span className="min-w-0 leading-tight">
            <span className="block truncate font-semibold">{t('sidebar.brand_name')}</span>
            <span className="block truncate text-xs text-muted-foreground">{t('sidebar.brand_tagline')}</span>
          </span>
        )}
      </div>
      <nav className="flex flex-col gap-0.5 px-2" aria-label={t('landmarks.main_navigation')}>
        {navItems.map((item) => {
          const active = isNavActive(item.href, pathname);
          const badge = item.id === 'tasks' ? unreadBadgeText(unread) : undefined;
          const Icon = item.icon;
          return (
            <button
              key={item.id}
              id={`nav-${item.id}`}
              type="button"
              data-active={active}
              title={t(item.labelKey)}
              aria-label={badge ? `${t(item.labelKey)} (${badge})` : t(item.labelKey)}
              onClick={() =>
                item.disabled || !item.href ? toast.info(t('sidebar.feature_in_development')) : void navigate(item.href)
              }
              className="relative flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-sidebar-accent data-[active=true]:bg-sidebar-accent data-[active=true]:font-semibold"
            >
              {active && <span className="absolute top-1 bottom-1 left-0 w-1 rounded bg-sidebar-primary" aria-hidden />}
              <Icon className="size-4 shrink-0" aria-hidden />
              {open && <span className="truncate">{t(item.labelKey)}</span>}
              {badge && (
                <span id="unread-badge" className="ml-auto rounded-full bg-red-500 px-1.5 text-xs leading-5 text-white">
                  {badge}
                </span>
              )}
            </button>
          );
        })}
      </nav>
      <QuickAccess open={open} />
      <button
        id="sidebar-toggle"
        type="button"
        title={t(open ? 'sidebar.collapse' : 'sidebar.expand')}
        aria-label={t(open ? 'sidebar.collapse' : 'sidebar.expand')}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="absolute top-16 -right-3 z-10 flex size-6 items-center justify-center rounded-full border bg-background shadow"
      >
        {open ? <ChevronLeft className="size-3.5" aria-hidden /> : <ChevronRight className="size-3.5" aria-hidden />}
      </button>
    </aside>
  );
}
