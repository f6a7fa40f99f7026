// The toolbar's "Add Files" button with a hover menu that also offers "Add Folders".
import { ChevronDown, LoaderCircle, Plus } from 'lucide-react';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CommandBridge } from '../../bridge/CommandBridge';
import { withAliases } from '../../catalog';
import { announceRefused, refusedPaths } from '../../intake/refusals';
import { isUnnamedPath } from '../../lib/path';
import { Menu, MenuItem } from '../overlays';

export interface AddFilesButtonGroupProps {
  name: string;
  multiple: boolean;
  extensions: string[];
  onAddPaths: (paths: string[]) => void;
}

const ADD_ITEM = 'rounded px-2 py-1 text-left text-sm hover:bg-muted data-[highlighted]:bg-muted';
const OPEN_DELAY_MS = 120;
const CLOSE_DELAY_MS = 80;

export function AddFilesButtonGroup({ name, multiple, extensions, onAddPaths }: AddFilesButtonGroupProps) {
  const { t } = useTranslation('task');
  const [picking, setPicking] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);

  // A menu the pointer opened leaves the keyboard focus where it was.
  const [byPointer, setByPointer] = useState(false);

  const later = (open: boolean) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(
      () => {
        if (open && !menuOpen) setByPointer(true);
        setMenuOpen(open);
      },
      open ? OPEN_DELAY_MS : CLOSE_DELAY_MS,
    );
  };
  const toggleMenu = (open: boolean) => {
    clearTimeout(timer.current);
    if (open) setByPointer(false);
    setMenuOpen(open);
  };

  const choose = async (directory: boolean) => {
    // A click soon after the pointer came in would otherwise see the menu open over the
    // dialog once the hover delay runs out.
    clearTimeout(timer.current);
    setMenuOpen(false);
    setPicking(true);
    try {
      // Folders are expanded one level here; picked files the page cannot take are named and
      // left out (the dialog's filter can be switched off by the user).
      // Of a folder's files, only those no text names are told: they would vanish unseen.
      const accepted = withAliases(extensions);
      const unnamed: string[] = [];
      const paths = await CommandBridge.getInstance().addFilesOrFolders({
        name,
        multiple,
        extensions: accepted,
        directory,
        onRefused: (path) => {
          if (isUnnamedPath(path)) unnamed.push(path);
        },
      });
      const refused = directory ? unnamed : refusedPaths(paths, accepted);
      announceRefused(t, refused);
      onAddPaths(paths.filter((path) => !refused.includes(path)));
    } catch (failure) {
      console.error('Failed to add files:', failure);
    } finally {
      setPicking(false);
    }
  };

  return (
    <div className="relative inline-flex" onMouseEnter={() => later(true)} onMouseLeave={() => later(false)}>
      <button
        type="button"
        data-testid="add-files"
        disabled={picking}
        onClick={() => void choose(false)}
        className="inline-flex items-center gap-1 rounded-l-md bg-primary px-3 py-1.5 text-sm text-primary-foreground disabled:opacity-60"
      >
        {picking ? (
          <LoaderCircle className="size-4 animate-spin" aria-hidden />
        ) : (
          <Plus className="size-4" aria-hidden />
        )}
        {t('search.add_files')}
      </button>
      <Menu
        inline
        open={menuOpen}
        onOpenChange={toggleMenu}
        passive={byPointer}
        className=""
        panelClassName="z-20 flex min-w-36 flex-col rounded-md border bg-card p-1 shadow outline-none"
        trigger={
          <button
            type="button"
            aria-label={t('search.add_folders', { defaultValue: 'Add Folder' })}
            data-testid="add-menu"
            disabled={picking}
            className="rounded-r-md border-l bg-primary px-1.5 text-primary-foreground disabled:opacity-60"
          >
            <ChevronDown className="size-4" aria-hidden />
          </button>
        }
      >
        <MenuItem disabled={picking} baseClassName={ADD_ITEM} onSelect={() => void choose(false)}>
          {t('search.add_files')}
        </MenuItem>
        <MenuItem testId="add-folders" disabled={picking} baseClassName={ADD_ITEM} onSelect={() => void choose(true)}>
          {t('search.add_folders', { defaultValue: 'Add Folder' })}
        </MenuItem>
      </Menu>
    </div>
  );
}
