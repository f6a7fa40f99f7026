import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { createInstance } from 'i18next';
import { cloneElement, useState, type ReactElement } from 'react';
import { I18nextProvider, initReactI18next } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import enTask from '../../locales/en/task.json';
import {
  acceptsNumberText,
  AudioBitDepthSelect,
  AudioEncoderSelect,
  ChannelSelect,
  ColorDepthSelect,
  ColorModeSelect,
  ColorRangeSelect,
  ColorsField,
  ColorSpaceSelect,
  DpiField,
  FrameRateSelect,
  GopSelect,
  LoopCountField,
  NumberField,
  QualityField,
  ResolutionPicker,
  SampleRateSelect,
  VideoBitrateModeGroup,
  VideoEncoderSelect,
  withoutAuto,
  type BitrateModePatch,
  type BitrateModeValue,
} from './index';

const i18n = createInstance();
void i18n.use(initReactI18next).init({
  lng: 'en',
  ns: ['task'],
  defaultNS: 'task',
  resources: { en: { task: enTask } },
  interpolation: { escapeValue: false },
});

const show = (element: ReactElement) => render(<I18nextProvider i18n={i18n}>{element}</I18nextProvider>);

afterEach(cleanup);

const textbox = (name: string) => screen.getByRole('textbox', { name }) as HTMLInputElement;
const combobox = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;
const optionTexts = (select: HTMLSelectElement) =>
  [...select.options].filter((o) => !o.hidden).map((o) => o.textContent);

describe('number field', () => {
  it.each([
    ['12', false, true],
    ['-3', false, true],
    ['', false, true],
    ['-', false, true],
    ['.', false, true],
    ['1.5', false, false],
    ['1.5', true, true],
    ['-.', true, true],
    ['1e3', true, false],
    ['12a', false, false],
  ])('typing %j (decimal %s) is accepted: %s', (text, fractional, accepted) =>
    expect(acceptsNumberText(text, fractional)).toBe(accepted),
  );

  it('reports clamped numbers, ignores letters and restores on leaving', () => {
    const report = vi.fn();
    show(<NumberField ariaLabel="n" value={50} min={1} max={100} onValueChange={report} />);
    const input = textbox('n');
    fireEvent.change(input, { target: { value: '250' } });
    expect(report).toHaveBeenLastCalledWith(100);
    fireEvent.change(input, { target: { value: '25x' } });
    expect(input.value).toBe('250');
    fireEvent.blur(input);
    expect(input.value).toBe('100');
    fireEvent.change(input, { target: { value: '-' } });
    report.mockClear();
    fireEvent.blur(input);
    expect(input.value).toBe('50');
    expect(report).not.toHaveBeenCalled();
  });

  it('steps from the shown number without binary leftovers', () => {
    const report = vi.fn();
    show(<NumberField ariaLabel="n" value={0.2} step={0.1} max={0.3} onValueChange={report} />);
    fireEvent.click(screen.getByRole('button', { name: '+' }));
    expect(report).toHaveBeenLastCalledWith(0.3);
    fireEvent.click(screen.getByRole('button', { name: '+' }));
    expect(report).toHaveBeenLastCalledWith(0.3);
    expect(textbox('n').value).toBe('0.3');
  });
});

// An owner that writes every report back, as the pages do.
function Owned<V>({ initial, control }: { initial: V; control: (value: V, set: (v: V) => void) => ReactElement }) {
  const [value, setValue] = useState(initial);
  return control(value, setValue);
}

describe('value controls', () => {
  it.each([
    ['quality', 0, 1],
    ['quality', '', 1],
    ['colours', 1, 2],
    ['colours', '', 2],
    ['colours', 300, 256],
  ])('%s typed as %j reports %d', (kind, typed, reported) => {
    const report = vi.fn();
    const Control = kind === 'quality' ? QualityField : ColorsField;
    show(<Control value={64} onValueChange={report} />);
    const name = kind === 'quality' ? 'Quality' : 'Colors';
    fireEvent.change(textbox(name), { target: { value: String(typed) } });
    expect(report).toHaveBeenLastCalledWith(reported);
  });

  it('keeps what the user is typing while the owner holds the clamped value', () => {
    const seen: (number | undefined)[] = [];
    show(
      <Owned<number | undefined>
        initial={64}
        control={(value, set) => <ColorsField value={value} onValueChange={(v) => (seen.push(v), set(v))} />}
      />,
    );
    const input = textbox('Colors');
    fireEvent.change(input, { target: { value: '1' } });
    expect(input.value).toBe('1');
    fireEvent.change(input, { target: { value: '16' } });
    expect(seen).toEqual([2, 16]);
    expect(combobox('Common values').value).toBe('16');
  });

  it('adds the current value to the common values in the control’s order', () => {
    show(
      <>
        <QualityField value={85} onValueChange={() => {}} />
        <DpiField value={120} onValueChange={() => {}} />
      </>,
    );
    const [quality, dpi] = screen.getAllByRole('combobox', { name: 'Common values' }) as HTMLSelectElement[];
    expect(optionTexts(quality)).toEqual(['100', '90', '85', '80', '70', '60', '50', '40']);
    expect(optionTexts(dpi)).toEqual(['72', '96', '120', '150', '300', '600']);
  });

  it('lists the sample rates in their order with "auto" and reports texts', () => {
    const report = vi.fn();
    show(<SampleRateSelect value="44100" max={48000} onValueChange={report} />);
    const select = combobox('Common values');
    expect(optionTexts(select)).toEqual([
      'Auto',
      '8000 Hz',
      '11025 Hz',
      '12000 Hz',
      '16000 Hz',
      '48000 Hz',
      '44100 Hz',
      '32000 Hz',
      '22050 Hz',
    ]);
    expect(select.value).toBe('44100');
    fireEvent.change(select, { target: { value: '22050' } });
    expect(report).toHaveBeenLastCalledWith('22050');
    fireEvent.change(select, { target: { value: 'auto' } });
    expect(report).toHaveBeenLastCalledWith(undefined);
    expect(report).toHaveBeenCalledTimes(2);
  });

  it('corrects a frame rate above the encoder maximum once, and clears it when 0 is typed', () => {
    const report = vi.fn();
    const { rerender } = show(<FrameRateSelect value="90" max={60} onValueChange={report} />);
    expect(report.mock.calls).toEqual([['60']]);
    rerender(
      <I18nextProvider i18n={i18n}>
        <FrameRateSelect value="90" max={60} onValueChange={report} />
      </I18nextProvider>,
    );
    expect(report).toHaveBeenCalledTimes(1);
    fireEvent.change(textbox('Frame Rate'), { target: { value: '0' } });
    expect(report).toHaveBeenLastCalledWith(undefined);
  });

  it('offers frame rates within the limits, ascending, with an unlisted current value', () => {
    show(<FrameRateSelect value="48" max={60} onValueChange={() => {}} />);
    expect(optionTexts(combobox('Common values'))).toEqual([
      'Auto',
      '24 FPS',
      '25 FPS (PAL)',
      '29.97 FPS (NTSC)',
      '30 FPS',
      '48 FPS',
      '50 FPS',
      '60 FPS',
    ]);
  });

  it('corrects a negative loop count to 0', () => {
    const report = vi.fn();
    show(<LoopCountField value={-2} onValueChange={report} />);
    expect(report.mock.calls).toEqual([[0]]);
  });
});

describe('encoding selects', () => {
  it('replaces an audio encoder the format does not allow at once', () => {
    const report = vi.fn();
    show(<AudioEncoderSelect value="libmp3lame" allowed={['aac']} onValueChange={report} />);
    expect(report.mock.calls).toEqual([['aac']]);
    expect(optionTexts(combobox('Encoder'))).toEqual(['AAC']);
  });

  it('reports the first allowed channel count when none is set', () => {
    const report = vi.fn();
    show(<ChannelSelect allowed={[1, 2, 3, 4, 5, 6]} onValueChange={report} />);
    expect(report.mock.calls).toEqual([[1]]);
    expect(optionTexts(combobox('Channels'))).toEqual([
      'Mono（1）',
      'Stereo（2）',
      '3.0（3）',
      '4.0（4）',
      '5.0（5）',
      '6.0（6）',
    ]);
  });

  it('leaves the channels to the source with "auto", and makes an unoffered count "auto"', () => {
    const report = vi.fn();
    show(<ChannelSelect allowed={[1, 2]} withAuto onValueChange={report} />);
    expect(report).not.toHaveBeenCalled();
    const select = combobox('Channels');
    expect(optionTexts(select)).toEqual(['Auto', 'Mono（1）', 'Stereo（2）']);
    fireEvent.change(select, { target: { value: '2' } });
    fireEvent.change(select, { target: { value: 'auto' } });
    expect(report.mock.calls).toEqual([[2], [undefined]]);
    cleanup();
    report.mockReset();
    show(<ChannelSelect value={6} allowed={[1, 2]} withAuto onValueChange={report} />);
    expect(report.mock.calls).toEqual([[undefined]]);
  });

  it.each([
    [
      'video encoder',
      <VideoEncoderSelect value="libvpx" allowed={['h265', 'mpeg4']} onValueChange={() => {}} />,
      'h264',
    ],
    ['video encoder without a list', <VideoEncoderSelect value="mpeg4" onValueChange={() => {}} />, 'h264'],
    [
      'colour space',
      <ColorSpaceSelect value="rec2100pq" allowed={['auto', 'rec709']} onValueChange={() => {}} />,
      'auto',
    ],
    ['colour space without a list', <ColorSpaceSelect value="rec709" onValueChange={() => {}} />, 'auto'],
    ['colour range', <ColorRangeSelect value="full" allowed={['auto', 'limited']} onValueChange={() => {}} />, 'auto'],
    ['GOP', <GopSelect value="250" options={['12', '15']} onValueChange={() => {}} />, 'auto'],
    ['colour depth', <ColorDepthSelect value="12" allowed={[8, 10]} onValueChange={() => {}} />, 'auto'],
    ['audio bit depth', <AudioBitDepthSelect value="32" allowed={[24, 16]} onValueChange={() => {}} />, 'auto'],
  ])('corrects an unoffered %s to %s', (_, element, corrected) => {
    const report = vi.fn();
    show(cloneElement(element, { onValueChange: report }));
    expect(report.mock.calls).toEqual([[corrected]]);
  });

  it.each([
    ['video encoder', <VideoEncoderSelect value="h265" allowed={['h264', 'h265']} onValueChange={() => {}} />],
    ['colour space', <ColorSpaceSelect value="auto" onValueChange={() => {}} />],
    ['colour range', <ColorRangeSelect onValueChange={() => {}} />],
    ['GOP', <GopSelect value="auto" onValueChange={() => {}} />],
    ['audio bit depth', <AudioBitDepthSelect onValueChange={() => {}} />],
    ['audio encoder without a list', <AudioEncoderSelect onValueChange={() => {}} />],
  ])('leaves an offered %s alone', (_, element) => {
    const report = vi.fn();
    show(cloneElement(element, { onValueChange: report }));
    expect(report).not.toHaveBeenCalled();
  });

  it('sends colour space "auto" as text, while colour mode "auto" means no value', () => {
    const space = vi.fn();
    const mode = vi.fn();
    show(
      <>
        <ColorSpaceSelect value="rec709" allowed={['auto', 'rec709']} onValueChange={space} />
        <ColorModeSelect value="Indexed" onValueChange={mode} />
      </>,
    );
    fireEvent.change(combobox('Color Space'), { target: { value: 'auto' } });
    expect(space).toHaveBeenLastCalledWith('auto');
    const colourMode = combobox('Color Mode');
    expect(optionTexts(colourMode)).toEqual(['Auto', 'RGB', 'RGBA', 'Gray', 'CMYK', 'Indexed']);
    fireEvent.change(colourMode, { target: { value: 'auto' } });
    expect(mode).toHaveBeenLastCalledWith(undefined);
  });

  it('labels colour ranges from the pack with their own defaults', () => {
    show(<ColorRangeSelect value="limited" onValueChange={() => {}} />);
    expect(optionTexts(combobox('Color Range'))).toEqual(['Auto', 'Limited (TV/MPEG)', 'Full (PC/JPEG)']);
  });
});

function ModeGroup({ initial, seen }: { initial: BitrateModeValue; seen: BitrateModePatch[] }) {
  const [value, setValue] = useState(initial);
  return (
    <VideoBitrateModeGroup
      value={value}
      onChange={(patch) => {
        seen.push(patch);
        setValue((old) => ({ ...old, ...patch }));
      }}
    />
  );
}

describe('bit-rate mode group', () => {
  it.each([
    [{ rc_mode: 'CBR', crf: 23 }, 'cbr'],
    [{ rc_mode: 'abr', crf: 23 }, 'crf'],
    [{ video_bitrate: 2500 }, 'vbr'],
  ])('reads %j as mode %s', (value, mode) => {
    show(<VideoBitrateModeGroup value={value} onChange={() => {}} />);
    expect((screen.getByRole('radio', { checked: true }) as HTMLInputElement).value).toBe(mode);
  });

  it.each([
    [['cbr', 'vbr'] as const, { crf: 23 }, ['cbr', 'vbr'], 'cbr'],
    [['vbr'] as const, { rc_mode: 'cbr', video_bitrate: 800 }, ['vbr'], 'vbr'],
  ])('offers only the modes %j of the encoder', (modes, value, radios, checked) => {
    show(<VideoBitrateModeGroup value={value} modes={modes} onChange={() => {}} />);
    expect(screen.getAllByRole('radio').map((r) => (r as HTMLInputElement).value)).toEqual(radios);
    expect((screen.getByRole('radio', { checked: true }) as HTMLInputElement).value).toBe(checked);
    expect(screen.queryByRole('combobox', { name: /CRF/ })).toBeNull();
  });

  it('switches to CRF with 28 as a number and shows its label', () => {
    const seen: BitrateModePatch[] = [];
    show(<ModeGroup initial={{ video_bitrate: 2500 }} seen={seen} />);
    fireEvent.click(screen.getByRole('radio', { name: 'CRF' }));
    expect(seen).toEqual([{ rc_mode: 'crf', min_bitrate: undefined, max_bitrate: undefined, crf: 28 }]);
    const crf = screen.getByRole('combobox') as HTMLSelectElement;
    expect(crf.selectedOptions[0].textContent).toBe('标清 (CRF 28)');
    fireEvent.change(crf, { target: { value: 'auto' } });
    expect(seen[1]).toEqual({ crf: undefined, min_bitrate: undefined, max_bitrate: undefined, rc_mode: undefined });
  });

  it('pins the minimum and maximum to the bit rate in CBR and clears them in VBR', () => {
    const seen: BitrateModePatch[] = [];
    show(<ModeGroup initial={{ video_bitrate: 2500 }} seen={seen} />);
    fireEvent.click(screen.getByRole('radio', { name: 'CBR' }));
    expect(seen[0]).toEqual({ rc_mode: 'cbr', crf: undefined, min_bitrate: 2500, max_bitrate: 2500 });
    fireEvent.change(screen.getByRole('combobox', { name: 'Common values' }), { target: { value: '4000' } });
    expect(seen[1]).toEqual({
      video_bitrate: 4000,
      crf: undefined,
      rc_mode: 'cbr',
      min_bitrate: 4000,
      max_bitrate: 4000,
    });
    fireEvent.click(screen.getByRole('radio', { name: 'VBR' }));
    expect(seen[2]).toEqual({ rc_mode: 'vbr', crf: undefined, min_bitrate: undefined, max_bitrate: undefined });
    fireEvent.change(screen.getByRole('combobox', { name: 'Common values' }), { target: { value: 'auto' } });
    expect(seen[3]).toEqual({
      video_bitrate: undefined,
      crf: undefined,
      rc_mode: 'vbr',
      min_bitrate: undefined,
      max_bitrate: undefined,
    });
    // Keys set to undefined vanish from the record that is sent.
    expect(JSON.stringify(seen[2])).toBe('{"rc_mode":"vbr"}');
  });

  it('takes the current bit rate from the maximum, else the minimum', () => {
    const seen: BitrateModePatch[] = [];
    show(<ModeGroup initial={{ rc_mode: 'vbr', min_bitrate: '800' }} seen={seen} />);
    fireEvent.click(screen.getByRole('radio', { name: 'CBR' }));
    expect(seen[0]).toMatchObject({ min_bitrate: 800, max_bitrate: 800 });
  });
});

describe('resolution picker', () => {
  const picker = (value: string | undefined, report: (v: string) => void, extra = {}) =>
    show(<ResolutionPicker value={value} onChange={report} showDevicePresets showPlatformPresets {...extra} />);

  it('keeps the aspect ratio while locked', () => {
    const report = vi.fn();
    picker('1920x1080', report);
    fireEvent.change(textbox('Width'), { target: { value: '1280' } });
    expect(report).toHaveBeenLastCalledWith('1280x720');
    fireEvent.click(screen.getByRole('button', { name: 'unlink' }));
    fireEvent.change(textbox('Height'), { target: { value: '1000' } });
    expect(report).toHaveBeenLastCalledWith('1920x1000');
  });

  it('reports nothing for an empty value (the source keeps its size) and reads "×" as "x"', () => {
    const report = vi.fn();
    picker('', report);
    expect(report).not.toHaveBeenCalled();
    expect(textbox('Width').value).toBe('');
    expect(textbox('Height').value).toBe('');
    expect(combobox('Resolution').value).toBe('');
    cleanup();
    picker(undefined, report);
    expect(report).not.toHaveBeenCalled();
    cleanup();
    picker('1080×1260', report);
    expect(combobox('Resolution').value).toBe('1080x1260');
    expect(textbox('Height').value).toBe('1260');
  });

  it('shows "custom" for other values and reports the rounded value when chosen', () => {
    const report = vi.fn();
    picker('1000x500', report);
    const select = combobox('Resolution');
    expect(select.value).toBe('custom');
    fireEvent.change(select, { target: { value: '1280x720' } });
    expect(report).toHaveBeenLastCalledWith('1280x720');
    fireEvent.change(select, { target: { value: 'custom' } });
    expect(report).toHaveBeenLastCalledWith('1000x500');
  });

  it('drops preset groups beyond a maximum resolution', () => {
    picker('1280x720', () => {}, { maxResolution: { width: 1920, height: 1080 } });
    const groups = [...combobox('Resolution').querySelectorAll('optgroup')].map((g) => g.label);
    expect(groups).toEqual(['FHD / 1080P', 'HD / 720P', 'SD / Others']);
  });

  it('applies the weixin portrait preset as "1080x1260" and closes its dialog', () => {
    const report = vi.fn();
    picker('1920x1080', report);
    fireEvent.click(screen.getByRole('button', { name: 'By Platform' }));
    const dialog = screen.getByRole('dialog', { name: 'Platform' });
    fireEvent.click(within(dialog).getByRole('button', { name: '微信视频号' }));
    const tile = within(dialog).getByRole('button', { name: /竖版/ });
    expect(tile.textContent).toContain('1080×1260');
    fireEvent.click(tile);
    expect(report).toHaveBeenLastCalledWith('1080x1260');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('opens the device presets on the first brand', () => {
    const report = vi.fn();
    picker('1920x1080', report);
    fireEvent.click(screen.getByRole('button', { name: 'By Device' }));
    const dialog = screen.getByRole('dialog', { name: 'By Device' });
    fireEvent.click(within(dialog).getByRole('button', { name: /15 Pro Max/ }));
    expect(report).toHaveBeenLastCalledWith('2796x1290');
  });
});

describe('owner records', () => {
  it.each([
    ['auto', undefined],
    [undefined, undefined],
    ['120', '120'],
    [10, 10],
  ])('write %j as %j', (value, written) => expect(withoutAuto(value)).toBe(written));
});
