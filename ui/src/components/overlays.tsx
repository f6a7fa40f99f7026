// The page's one set of overlays, on the Radix primitives: a modal dialog, a popover, a
// drop-down menu and a tab bar. They keep Tab inside an open dialog or popover, close on
// Escape and on a click outside, hand focus back to what opened them, and move through
// menus and tabs with the arrow keys. Each caller keeps its own look through class names.
import * as DialogPrimitive from '@radix-ui/react-dialog';
import * as MenuPrimitive from '@radix-ui/react-dropdown-menu';
import * as PopoverPrimitive from '@radix-ui/react-popover';
import * as TabsPrimitive from '@radix-ui/react-tabs';
import { X } from 'lucide-react';
import { useRef, useState, type ComponentPropsWithoutRef, type ReactNode } from 'react';

/**
 * Marks a field that handles Escape itself (an inline editor): Escape there ends the field's
 * own edit and leaves the dialog or popover around it open.
 */
export const OWN_ESCAPE = { 'data-own-escape': '' } as const;

function keepOpenOnOwnEscape(event: KeyboardEvent): void {
  const target = event.target as Element | null;
  if (target && typeof target.closest === 'function' && target.closest('[data-own-escape]')) event.preventDefault();
}

const TAB_STOPS =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex], [role="tablist"]';

/**
 * A tab set is one stop of the Tab key, and the layer's own wrap-around does not see it as
 * one: Shift+Tab from a tab set that opens the layer would leave the layer or stay put. Here
 * it goes round to the layer's last stop.
 */
function wrapBackFromLeadingTabSet(event: React.KeyboardEvent<HTMLElement>): void {
  if (event.key !== 'Tab' || !event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return;
  const active = document.activeElement;
  const list =
    active instanceof HTMLElement && active.getAttribute('role') === 'tab' ? active.closest('[role="tablist"]') : null;
  if (!list) return;
  const stops = [...event.currentTarget.querySelectorAll<HTMLElement>(TAB_STOPS)].filter(
    (el) => el.getAttribute('role') !== 'tab' && (el === list || el.tabIndex >= 0),
  );
  if (stops[0] !== list || stops.length < 2) return;
  event.preventDefault();
  event.stopPropagation();
  stops[stops.length - 1].focus();
}

/**
 * Focus goes back to the element that had it when the layer opened, also when the layer was
 * opened by code (after a check, from a tile or from another layer) rather than by a trigger.
 */
function useFocusReturn() {
  const opener = useRef<HTMLElement | null>(null);
  return {
    onOpenAutoFocus: () => {
      const active = document.activeElement;
      opener.current = active instanceof HTMLElement && active !== document.body ? active : null;
    },
    onCloseAutoFocus: (event: Event) => {
      const target = opener.current;
      opener.current = null;
      if (target && target.isConnected) {
        event.preventDefault();
        target.focus();
      }
    },
  };
}

export const DialogTitle = DialogPrimitive.Title;
export const DialogDescription = DialogPrimitive.Description;
export const DialogClose = DialogPrimitive.Close;

export interface ModalDialogProps {
  /** Controlled when given; otherwise the trigger opens and closes it. */
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /** The button that opens the dialog. */
  trigger?: ReactNode;
  /** The dark layer behind the panel; it also lays the panel out (centred by default). */
  overlayClassName?: string;
  overlayTestId?: string;
  className?: string;
  id?: string;
  testId?: string;
  /** Whether the panel holds a `DialogDescription` that describes it. */
  described?: boolean;
  /** The panel's content: a `DialogTitle` (visible or not) first. */
  children: ReactNode;
}

export function ModalDialog({
  open,
  onOpenChange,
  trigger,
  overlayClassName = 'fixed inset-0 z-50 flex items-center justify-center bg-black/40',
  overlayTestId,
  className,
  id,
  testId,
  described = false,
  children,
}: ModalDialogProps) {
  const focus = useFocusReturn();
  const description = described ? {} : { 'aria-describedby': undefined };
  const [ownOpen, setOwnOpen] = useState(false);
  const shown = open ?? ownOpen;
  const change = (next: boolean) => {
    if (open === undefined) setOwnOpen(next);
    onOpenChange?.(next);
  };
  return (
    <DialogPrimitive.Root open={shown} onOpenChange={change}>
      {trigger ? <DialogPrimitive.Trigger asChild>{trigger}</DialogPrimitive.Trigger> : null}
      <DialogPrimitive.Portal>
        {/* The panel sits inside the layer, so the layer both dims the page and centres it. A
            click on the layer itself closes it also when no pointer press came first (a click
            sent by assistive technology or by a script). */}
        <DialogPrimitive.Overlay
          className={overlayClassName}
          data-testid={overlayTestId}
          onClick={(event) => event.target === event.currentTarget && change(false)}
        >
          <DialogPrimitive.Content
            id={id}
            data-testid={testId}
            className={className}
            onEscapeKeyDown={keepOpenOnOwnEscape}
            onKeyDownCapture={wrapBackFromLeadingTabSet}
            {...focus}
            {...description}
          >
            {children}
          </DialogPrimitive.Content>
        </DialogPrimitive.Overlay>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

export interface TitledDialogProps extends Omit<ModalDialogProps, 'children' | 'className'> {
  title: ReactNode;
  children: ReactNode;
}

/** The header's plain dialog: a title, a close button in the corner and the content. */
export function TitledDialog({ title, children, ...dialog }: TitledDialogProps) {
  return (
    <ModalDialog
      {...dialog}
      className="relative w-[26rem] max-w-[92vw] rounded-xl border bg-background p-6 text-foreground shadow-xl outline-none"
    >
      <DialogClose aria-label="Close" className="absolute top-3 right-3 rounded p-1 hover:bg-secondary">
        <X className="size-4" aria-hidden />
      </DialogClose>
      <DialogTitle className="mb-3 text-lg font-semibold">{title}</DialogTitle>
      {children}
    </ModalDialog>
  );
}

export interface PopoverProps {
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /** The button that opens it; without one, `anchor` is what it is placed against. */
  trigger?: ReactNode;
  anchor?: ReactNode;
  side?: 'top' | 'bottom';
  align?: 'start' | 'center' | 'end';
  sideOffset?: number;
  role?: 'dialog' | 'alertdialog';
  label?: string;
  id?: string;
  testId?: string;
  className?: string;
  children: ReactNode;
}

/** A panel beside its trigger; while open, Tab stays inside it. */
export function Popover({
  open,
  onOpenChange,
  trigger,
  anchor,
  side = 'bottom',
  align = 'end',
  sideOffset = 8,
  role = 'dialog',
  label,
  id,
  testId,
  className,
  children,
}: PopoverProps) {
  const focus = useFocusReturn();
  return (
    <PopoverPrimitive.Root open={open} onOpenChange={onOpenChange} modal>
      {trigger ? <PopoverPrimitive.Trigger asChild>{trigger}</PopoverPrimitive.Trigger> : null}
      {anchor ? <PopoverPrimitive.Anchor asChild>{anchor}</PopoverPrimitive.Anchor> : null}
      <PopoverPrimitive.Portal>
        <PopoverPrimitive.Content
          role={role}
          aria-label={label}
          id={id}
          data-testid={testId}
          side={side}
          align={align}
          sideOffset={sideOffset}
          collisionPadding={8}
          className={`outline-none ${className ?? ''}`}
          onEscapeKeyDown={keepOpenOnOwnEscape}
          onKeyDownCapture={wrapBackFromLeadingTabSet}
          {...focus}
        >
          {children}
        </PopoverPrimitive.Content>
      </PopoverPrimitive.Portal>
    </PopoverPrimitive.Root>
  );
}

export interface MenuProps {
  trigger: ReactNode;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /** Test and accessibility name of the panel. */
  id?: string;
  className?: string;
  align?: 'start' | 'end';
  /** A menu opened by hovering stays in the page's flow, so leaving its trigger for it keeps it open. */
  inline?: boolean;
  /** Replaces the panel's usual look. */
  panelClassName?: string;
  /** Opened by the pointer passing over it: the focus stays where it is, also on closing. */
  passive?: boolean;
  children: ReactNode;
}

const MENU_PANEL = 'z-40 rounded-lg border bg-popover p-1 text-popover-foreground shadow-lg outline-none';

/** A drop-down menu below its trigger, aligned to the trigger's end. */
export function Menu({
  trigger,
  open,
  onOpenChange,
  id,
  className = 'w-48',
  align = 'end',
  inline = false,
  panelClassName = MENU_PANEL,
  passive = false,
  children,
}: MenuProps) {
  const leaveFocus = passive
    ? { onOpenAutoFocus: (e: Event) => e.preventDefault(), onCloseAutoFocus: (e: Event) => e.preventDefault() }
    : {};
  const content = (
    <MenuPrimitive.Content
      id={id}
      align={align}
      sideOffset={inline ? 4 : 8}
      className={`${panelClassName} ${className}`}
      {...leaveFocus}
    >
      {children}
    </MenuPrimitive.Content>
  );
  return (
    <MenuPrimitive.Root open={open} onOpenChange={onOpenChange} modal={!inline}>
      <MenuPrimitive.Trigger asChild>{trigger}</MenuPrimitive.Trigger>
      {inline ? content : <MenuPrimitive.Portal>{content}</MenuPrimitive.Portal>}
    </MenuPrimitive.Root>
  );
}

const MENU_ITEM =
  'flex w-full cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-secondary data-[active=true]:bg-secondary data-[highlighted]:bg-secondary';

export interface MenuItemProps {
  onSelect: () => void;
  active?: boolean;
  disabled?: boolean;
  children: ReactNode;
  className?: string;
  /** Replaces the item's usual look. */
  baseClassName?: string;
  testId?: string;
}

export function MenuItem({
  onSelect,
  active,
  disabled,
  children,
  className = '',
  baseClassName = MENU_ITEM,
  testId,
}: MenuItemProps) {
  return (
    <MenuPrimitive.Item
      data-active={!!active}
      data-testid={testId}
      disabled={disabled}
      onSelect={onSelect}
      className={`outline-none select-none focus-visible:ring-2 focus-visible:ring-ring data-[disabled]:opacity-50 ${baseClassName} ${className}`}
    >
      {children}
    </MenuPrimitive.Item>
  );
}

export const MenuSeparator = MenuPrimitive.Separator;

/** Any element of a menu that is not an item (a heading, the signed-in user). */
export const MenuLabel = MenuPrimitive.Label;

export interface TabBarProps<T extends string> extends Omit<
  ComponentPropsWithoutRef<typeof TabsPrimitive.List>,
  'onChange'
> {
  value: T;
  onValueChange: (value: T) => void;
  /**
   * "automatic": an arrow key moves to a tab and shows it; "manual": arrows move the focus
   * and Enter or Space shows the tab (for tabs whose choice changes the configuration).
   */
  activationMode?: 'automatic' | 'manual';
  children: ReactNode;
}

/** A row of tabs; the arrow keys move between them. Content is shown by the caller. */
export function TabBar<T extends string>({
  value,
  onValueChange,
  activationMode = 'automatic',
  children,
  ...list
}: TabBarProps<T>) {
  return (
    <TabsPrimitive.Root
      value={value}
      onValueChange={(next) => onValueChange(next as T)}
      activationMode={activationMode}
    >
      <TabsPrimitive.List {...list}>{children}</TabsPrimitive.List>
    </TabsPrimitive.Root>
  );
}

export const Tab = TabsPrimitive.Trigger;
