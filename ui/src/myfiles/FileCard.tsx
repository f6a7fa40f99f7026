// One card of the My Files grid: the file's thumbnail and name, a box that selects it and a
// menu of its actions that hover opens and a short delay closes.
import { Check, MoreVertical } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { MediaThumbnail } from '../preview';
import { MENU_CLOSE_DELAY_MS, cardFile, type MyFileCard } from './myFilesCards';

/** The box of a card's menu and of the grid's context menu. */
export const menuBox =
  'z-40 min-w-36 rounded-md border border-slate-200 bg-white py-1 shadow-lg dark:border-slate-700 dark:bg-slate-800';

export interface FileCardProps {
  card: MyFileCard;
  selected: boolean;
  onToggle: () => void;
  onContextMenu: (e: MouseEvent) => void;
  menu: (close: () => void) => ReactNode;
}

export function FileCard({ card, selected, onToggle, onContextMenu, menu }: FileCardProps) {
  const [hovered, setHovered] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const openMenu = () => {
    clearTimeout(closeTimer.current);
    setMenuOpen(true);
  };
  const closeSoon = () => {
    clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => setMenuOpen(false), MENU_CLOSE_DELAY_MS);
  };
  useEffect(() => () => clearTimeout(closeTimer.current), []);
  return (
    <div
      className="group relative"
      data-testid="file-card"
      data-id={card.id}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onContextMenu={onContextMenu}
    >
      <MediaThumbnail path={cardFile(card)} title={card.title} className="w-full" />
      <button
        type="button"
        aria-label="select"
        aria-pressed={selected}
        onClick={onToggle}
        className={`absolute top-2 left-2 flex h-5 w-5 items-center justify-center rounded border ${
          selected ? 'border-sky-600 bg-sky-600 text-white' : 'border-white bg-black/30 text-transparent'
        } ${selected || hovered ? 'visible' : 'invisible group-focus-within:visible'}`}
        data-testid="card-select"
      >
        <Check size={14} />
      </button>
      {/* Hover opens the menu; from the keyboard the card's buttons show while focus is in
          the card, Enter opens the menu and Escape closes it. */}
      <div
        className="absolute top-2 right-2"
        onMouseLeave={closeSoon}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && menuOpen) {
            e.stopPropagation();
            setMenuOpen(false);
          }
        }}
      >
        <button
          type="button"
          aria-label="menu"
          aria-expanded={menuOpen}
          onMouseEnter={openMenu}
          onClick={openMenu}
          className={`rounded bg-black/40 p-0.5 text-white ${hovered || menuOpen ? 'visible' : 'invisible group-focus-within:visible'}`}
          data-testid="card-menu-button"
        >
          <MoreVertical size={16} />
        </button>
        {menuOpen && (
          <div className={`absolute right-0 mt-1 ${menuBox}`} onMouseEnter={openMenu} data-testid="card-menu">
            {menu(() => setMenuOpen(false))}
          </div>
        )}
      </div>
      <div className="mt-1 truncate text-sm" title={card.title}>
        {card.title}
      </div>
    </div>
  );
}
