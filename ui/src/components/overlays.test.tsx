import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createInstance } from 'i18next';
import { useState, type ReactElement } from 'react';
import { I18nextProvider, initReactI18next } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import enCommon from '../../locales/en/common.json';
import enTask from '../../locales/en/task.json';
import enWatermark from '../../locales/en/watermark.json';
import { OnlineHelpDialog } from '../app/OnlineHelpDialog';
import { SettingsDialog } from '../compressor/SettingsDialog';
import { ResolutionPicker } from '../controls';
import { FormatSelectorDialog, FormatSelectorPopover } from '../converter/FormatSelector';
import { DenoiseSettingsDialog } from '../denoise/DenoiseSettingsDialog';
import { PreviewDialog } from '../preview/PreviewDialog';
import { useWatermarkStore } from '../watermark/watermarkStore';
import { WatermarkSettingsPanel } from '../watermark/WatermarkSettingsPanel';
import { WatermarkToolbar } from '../watermark/WatermarkToolbar';
import { ModalDialog, DialogTitle } from './overlays';
import { ClearTasksButton, OutputTitleEditor } from './tasklist';

const i18n = createInstance();
void i18n.use(initReactI18next).init({
  lng: 'en',
  ns: ['task', 'common', 'watermark'],
  defaultNS: 'task',
  resources: { en: { task: enTask, common: enCommon, watermark: enWatermark } },
  interpolation: { escapeValue: false },
});

const show = (element: ReactElement) => render(<I18nextProvider i18n={i18n}>{element}</I18nextProvider>);

/** A dialog opened by code, as the preview tile opens its player. */
function OpenedByCode() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" data-testid="open-preview" onClick={() => setOpen(true)}>
        preview
      </button>
      <PreviewDialog open={open} onClose={() => setOpen(false)} title="clip.mp4">
        <button type="button">play</button>
        <input aria-label="seek" />
      </PreviewDialog>
    </>
  );
}

const selector = { activeCategory: 'video', taskType: 'convert-to-video', args: { format: 'mp4' } } as const;
const noop = () => {};
const settingsFields = (
  <>
    <input aria-label="first" />
    <input aria-label="second" />
  </>
);

interface DialogCase {
  name: string;
  element: () => ReactElement;
  opener: () => HTMLElement;
  role?: 'dialog' | 'alertdialog';
}

const DIALOGS: DialogCase[] = [
  {
    name: 'the help dialog',
    element: () => <OnlineHelpDialog />,
    opener: () => document.getElementById('help-button')!,
  },
  {
    name: "an entry's format selector",
    element: () => <FormatSelectorDialog config={selector} onChange={noop} recentsKey="overlay-test" />,
    opener: () => screen.getByTestId('row-format'),
  },
  {
    name: "the footer's format selector",
    element: () => <FormatSelectorPopover config={selector} onChange={noop} recentsKey="overlay-test" />,
    opener: () => screen.getByTestId('footer-format'),
  },
  {
    name: "a compressor entry's settings",
    element: () => (
      <SettingsDialog title="Audio Compression" description="Settings" closeLabel="Close" testId="entry-settings">
        {settingsFields}
      </SettingsDialog>
    ),
    opener: () => screen.getByTestId('entry-settings'),
  },
  {
    name: 'the device presets',
    element: () => <ResolutionPicker value="1280x720" onChange={noop} showDevicePresets />,
    opener: () => screen.getByRole('button', { name: 'By Device' }),
  },
  {
    name: 'the watermark settings',
    element: () => <WatermarkToolbar onStart={noop} onCancel={async () => {}} onReselect={noop} />,
    opener: () => screen.getByTestId('watermark-settings'),
  },
  {
    name: 'a preview opened by code',
    element: () => <OpenedByCode />,
    opener: () => screen.getByTestId('open-preview'),
  },
  {
    name: 'the page-wide noise reduction settings',
    element: () => <DenoiseSettingsDialog testId="global-settings" filter={{}} onChange={noop} onSave={noop} />,
    opener: () => screen.getByTestId('global-settings'),
  },
  {
    name: "an entry's noise reduction settings",
    element: () => <DenoiseSettingsDialog testId="row-settings" filter={{}} onChange={noop} />,
    opener: () => screen.getByTestId('row-settings'),
  },
  {
    name: 'the clear confirmation',
    role: 'alertdialog',
    element: () => <ClearTasksButton hasRunningTasks={async () => true} clearQueue={async () => {}} clearList={noop} />,
    opener: () => screen.getByTestId('clear-tasks'),
  },
];

const TABBABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

function tabbables(dialog: HTMLElement): HTMLElement[] {
  // A tab set is one stop of the Tab key: its chosen tab.
  return [...dialog.querySelectorAll<HTMLElement>(`${TABBABLE}, [role="tablist"]`)]
    .filter((el) => el.getAttribute('role') !== 'tab' && el.tabIndex >= 0)
    .map((el) =>
      el.getAttribute('role') === 'tablist' ? el.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]')! : el,
    );
}

async function openFrom(item: DialogCase): Promise<{ opener: HTMLElement; dialog: HTMLElement }> {
  show(item.element());
  const opener = item.opener();
  opener.focus();
  fireEvent.click(opener);
  const dialog = await screen.findByRole(item.role ?? 'dialog');
  await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
  return { opener, dialog };
}

beforeEach(() => {
  useWatermarkStore.setState({
    queueTasks: [
      { id: 'w1', status: 'idle', progress: 0, args: { task_id: 'w1', input_path: '/m/a.mp4' }, fileType: 'video' },
    ],
  });
});
afterEach(cleanup);

describe.each(DIALOGS)('$name', (item) => {
  it('takes the focus when it opens and keeps Tab inside', async () => {
    const { dialog } = await openFrom(item);
    const inside = tabbables(dialog);
    expect(inside.length).toBeGreaterThan(0);
    const [first, last] = [inside[0], inside[inside.length - 1]];
    last.focus();
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
  });

  it('closes on Escape and gives the focus back to its opener', async () => {
    const { opener, dialog } = await openFrom(item);
    fireEvent.keyDown(document.activeElement ?? dialog, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole(item.role ?? 'dialog')).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });
});

describe('Escape in the output name editor', () => {
  it('ends the edit only; the next Escape closes the dialog around it', async () => {
    const edited: string[] = [];
    show(
      <ModalDialog trigger={<button type="button">open</button>}>
        <DialogTitle>Entry</DialogTitle>
        <OutputTitleEditor value="clip" onChange={(title) => edited.push(title)} />
      </ModalDialog>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'open' }));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Edit output name' }));
    const input = within(dialog).getByTestId('output-title-input');
    fireEvent.change(input, { target: { value: 'other' } });
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(within(dialog).queryByTestId('output-title-input')).toBeNull();
    expect(screen.getByRole('dialog')).toBe(dialog);
    expect(edited).toEqual([]);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
});

describe('tab sets move with the arrow keys', () => {
  it('shows the next watermark kind at once', async () => {
    act(() => useWatermarkStore.getState().resetConfig());
    show(<WatermarkSettingsPanel />);
    const text = screen.getByRole('tab', { name: 'Text' });
    text.focus();
    fireEvent.keyDown(text, { key: 'ArrowRight' });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'Image' })));
    expect(useWatermarkStore.getState().config.type).toBe('image');
  });

  it('moves between format categories and chooses one only on Enter', async () => {
    const changes: unknown[] = [];
    show(
      <FormatSelectorDialog config={selector} onChange={(change) => changes.push(change)} recentsKey="overlay-tabs" />,
    );
    fireEvent.click(screen.getByTestId('row-format'));
    const dialog = await screen.findByRole('dialog');
    const video = within(dialog).getByRole('tab', { selected: true });
    video.focus();
    changes.length = 0;
    fireEvent.keyDown(video, { key: 'ArrowRight' });
    await waitFor(() => expect(document.activeElement).not.toBe(video));
    const next = document.activeElement as HTMLElement;
    expect(next.getAttribute('role')).toBe('tab');
    expect(changes).toEqual([]);
    fireEvent.keyDown(next, { key: 'Enter' });
    expect(changes).toEqual([{ activeCategory: next.dataset.tab }]);
  });
});

describe('the dimmed layer of a dialog', () => {
  it('closes the dialog on a click of its own, as a script or assistive technology sends it', async () => {
    show(<OpenedByCode />);
    fireEvent.click(screen.getByTestId('open-preview'));
    await screen.findByRole('dialog');
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'play' }));
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.click(screen.getByTestId('preview-dialog'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
});
