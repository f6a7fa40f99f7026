// The noise reduction page: audio and video files, four filter stages with their values per
// file and page-wide, one "convert-denoise" task per file.
import { Play, Settings2, Trash2 } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import type { MediaStreamInfo } from '../bridge/types';
import {
  ClearTasksButton,
  deleteOrCancelEntry,
  isBusy,
  OutputFolderPicker,
  OutputTitleEditor,
  StatusBadge,
  TaskLoadErrorRow,
  TaskSkeletonRow,
  TaskListPage,
  TaskThumbnail,
  probeStateOf,
  useMediaProbe,
  type ProbeState,
} from '../components/tasklist';
import {
  buildDenoiseEntryUpdate,
  changedFilter,
  denoiseExtensions,
  useDenoiseStore,
} from '../denoise/denoiseStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import type { DenoiseFilterConfig, TaskItem } from '../tasks/types';
import { useFixedText } from '../i18n/fixedTexts';

const DENOISE_TYPE = 'convert-denoise';
const SWITCHES = ['remove_low', 'remove_high', 'fft_denoise', 'noise_gate'] as const;
const NUMBER_FIELDS = [
  { key: 'low_cutoff_hz', placeholder: '120' },
  { key: 'high_cutoff_hz', placeholder: '8000' },
  { key: 'fft_nr', placeholder: '12' },
  { key: 'fft_nf', placeholder: '-25' },
  { key: 'gate_threshold', placeholder: '0.015' },
] as const;

type FilterChange = Partial<Record<keyof DenoiseFilterConfig, unknown>>;

const filterOf = (args: Record<string, unknown>): DenoiseFilterConfig => (args.filter as DenoiseFilterConfig | undefined) ?? {};
const stagesOn = (filter: DenoiseFilterConfig) => SWITCHES.filter((key) => filter[key] !== false).length;

function bitRateText(bitRate?: number | null): string {
  return bitRate ? `${Math.round(bitRate / 1000)}kbps` : 'auto';
}

/** The four source facts of a row, "-" for each one missing. */
export function sourceFacts(task: TaskItem): string[] {
  const details = task.mediaDetails;
  const streams: MediaStreamInfo[] = details?.streams ?? [];
  const video = streams.find((s) => s.codec_type === 'video');
  const audio = streams.find((s) => s.codec_type === 'audio');
  const extension = details?.extension ?? '';
  const facts =
    task.fileType === 'video'
      ? [extension, video?.codec_name ?? '', `${video?.width || '-'}x${video?.height || '-'}`, bitRateText(audio?.bit_rate)]
      : [extension, audio?.codec_name ?? '', bitRateText(audio?.bit_rate), audio?.sample_rate ? `${audio.sample_rate}Hz` : '-'];
  return facts.map((f) => f || '-');
}

// The body scrolls and the footer stays in view, so Close and Save are reachable in the
// smallest window however long the settings are.
function Modal({ title, open, onClose, children, footer }: { title: string; open: boolean; onClose: () => void; children: ReactNode; footer?: ReactNode }) {
  if (!open) return null;
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/40 p-4" onClick={onClose}>
      <div
        role="dialog"
        aria-label={title}
        className="flex max-h-full w-[28rem] flex-col rounded-xl bg-card p-4 text-card-foreground shadow-lg"
        onClick={(e) => e.stopPropagation()}
      >
        <h2 className="mb-3 shrink-0 font-semibold">{title}</h2>
        <div className="fx-scrollbar min-h-0 flex-1 overflow-y-auto">{children}</div>
        {footer ? <div className="mt-4 flex shrink-0 justify-end gap-2">{footer}</div> : null}
      </div>
    </div>
  );
}

export interface DenoiseSettingsDialogProps {
  filter: DenoiseFilterConfig;
  onChange: (filter: DenoiseFilterConfig) => void;
  /** With a save handler the dialog has a footer with "Close" and "Save". */
  onSave?: (filter: DenoiseFilterConfig) => void;
  testId?: string;
}

export function DenoiseSettingsDialog({ filter, onChange, onSave, testId }: DenoiseSettingsDialogProps) {
  const { t } = useTranslation('task');
  const [open, setOpen] = useState(false);
  const change = (patch: FilterChange) => onChange(changedFilter(filter, patch));
  return (
    <>
      <button
        type="button"
        data-testid={testId}
        aria-label={t('denoise.settings_title')}
        onClick={() => setOpen(true)}
        className="inline-flex items-center rounded-md border px-2 py-1"
      >
        <Settings2 className="size-4" aria-hidden />
      </button>
      <Modal
        title={t('denoise.settings_title')}
        open={open}
        onClose={() => setOpen(false)}
        footer={
          onSave ? (
            <>
              <button type="button" className="rounded-md border px-3 py-1 text-sm" onClick={() => setOpen(false)}>
                {t('settings.actions.close')}
              </button>
              <button
                type="button"
                className="rounded-md bg-primary px-3 py-1 text-sm text-primary-foreground"
                onClick={() => {
                  onSave(filter);
                  setOpen(false);
                }}
              >
                {t('settings.actions.save')}
              </button>
            </>
          ) : undefined
        }
      >
        <div className="flex flex-col gap-3">
          {SWITCHES.map((key) => (
            <label key={key} className="flex items-center justify-between gap-3">
              <span className="flex flex-col">
                <span className="text-sm font-medium">{t(`denoise.controls.${key}.label`)}</span>
                <span className="text-xs opacity-70">{t(`denoise.controls.${key}.desc`)}</span>
              </span>
              <input
                type="checkbox"
                role="switch"
                name={key}
                checked={filter[key] !== false}
                onChange={(e) => change({ [key]: e.target.checked })}
              />
            </label>
          ))}
          <hr />
          {NUMBER_FIELDS.map(({ key, placeholder }) => (
            <label key={key} className="flex items-center justify-between gap-3 text-sm">
              {t(`denoise.fields.${key}`)}
              <input
                type="number"
                step="any"
                name={key}
                placeholder={placeholder}
                value={filter[key] ?? ''}
                onChange={(e) => {
                  const text = e.target.value.trim();
                  if (text === '') change({ [key]: undefined });
                  else if (Number.isFinite(Number(text))) change({ [key]: Number(text) });
                }}
                className="w-28 rounded border px-2 py-1"
              />
            </label>
          ))}
        </div>
      </Modal>
    </>
  );
}

const deleteOrCancel = (task: TaskItem) =>
  deleteOrCancelEntry(task, useDenoiseStore.getState(), (failure) => toast.error((failure as Error).message));

function DenoiseTaskRow({ task, probe, onRetry }: { task: TaskItem; probe: ProbeState; onRetry: () => void }) {
  const { t } = useTranslation('task');
  const updateTaskById = useDenoiseStore((s) => s.updateTaskById);
  const pushTasksToQueue = useDenoiseStore((s) => s.pushTasksToQueue);
  const fixed = useFixedText();
  if (probe.status === 'error') {
    return <TaskLoadErrorRow error={probe.error || fixed('获取媒体信息失败')} path={String(task.args.input_path ?? '')} onRetry={onRetry} onDelete={() => void deleteOrCancel(task)} />;
  }
  if (probe.status === 'loading' || !task.mediaDetails) return <TaskSkeletonRow />;

  const title = task.mediaDetails.title ?? '';
  const filter = filterOf(task.args);
  const busy = isBusy(task);
  const outputFacts = [
    typeof task.args.engine === 'string' && task.args.engine ? task.args.engine : 'ffmpeg',
    typeof task.args.format === 'string' && task.args.format ? task.args.format : 'auto',
    `${stagesOn(filter)}/4`,
    fixed(task.fileType === 'video' ? '保留视频' : '仅音频'),
  ];
  const deleteLabel = busy ? t('actions.cancel', { defaultValue: '取消' }) : t('actions.delete');
  return (
    <div data-testid="denoise-row" data-path={task.args.input_path} data-status={task.status} className="flex items-center gap-3 rounded-xl border p-3">
      <TaskThumbnail path={task.thumbnailPath} title={title} kind={task.fileType} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="truncate font-medium" data-testid="media-title">{title}</span>
        <span className="grid w-fit grid-cols-2 gap-x-6 text-xs opacity-70" data-testid="source-facts">
          {sourceFacts(task).map((fact, i) => (
            <span key={i}>{fact}</span>
          ))}
        </span>
      </div>
      <StatusBadge task={task} />
      <div className="flex flex-col gap-1">
        <OutputTitleEditor value={task.outputTitle || title} onChange={(outputTitle) => updateTaskById(task.id, { outputTitle })} />
        <span className="flex gap-2 text-xs opacity-70" data-testid="output-facts">
          {outputFacts.map((fact, i) => (
            <span key={i}>{fact}</span>
          ))}
        </span>
      </div>
      <button type="button" data-testid="row-delete" title={deleteLabel} aria-label={deleteLabel} onClick={() => void deleteOrCancel(task)}>
        <Trash2 className="size-4 text-destructive" aria-hidden />
      </button>
      <DenoiseSettingsDialog
        testId="row-settings"
        filter={filter}
        onChange={(next) => updateTaskById(task.id, { args: { filter: next } })}
      />
      <button
        type="button"
        data-testid="row-start"
        disabled={busy}
        onClick={() => void pushTasksToQueue([task]).catch((failure) => console.error('Failed to denoise media:', failure))}
        className="rounded-md bg-primary px-2 py-1 text-sm text-primary-foreground disabled:opacity-50"
      >
        {fixed('开始降噪')}
      </button>
    </div>
  );
}

function DenoiseFooter() {
  const { t } = useTranslation('task');
  const globalConfig = useDenoiseStore((s) => s.globalConfig);
  const updateGlobalConfig = useDenoiseStore((s) => s.updateGlobalConfig);
  const applyConfigToAllTasks = useDenoiseStore((s) => s.applyConfigToAllTasks);
  const pushTasksToQueue = useDenoiseStore((s) => s.pushTasksToQueue);
  const clearTasks = useDenoiseStore((s) => s.clearTasks);

  const start = async () => {
    try {
      await pushTasksToQueue();
    } catch (failure) {
      toast.error(t('denoise.footer.denoise_all_failed'));
      console.error('Failed to denoise all tasks:', failure);
    }
  };

  return (
    <footer className="flex items-center justify-between gap-3 border-t px-4 py-3">
      <div className="flex items-center gap-2 text-sm">
        {t('denoise.settings_title')}
        <DenoiseSettingsDialog
          testId="global-settings"
          filter={filterOf(globalConfig.args)}
          onChange={(filter) => updateGlobalConfig({ args: { filter } })}
          onSave={() => {
            const { args } = useDenoiseStore.getState().globalConfig;
            applyConfigToAllTasks({ args: { engine: args.engine, filter: args.filter } });
          }}
        />
      </div>
      <div className="flex items-center gap-2 text-sm">
        {t('footer.save_to')}
        <OutputFolderPicker />
      </div>
      <div className="flex items-center gap-2">
        <ClearTasksButton
          hasRunningTasks={() => mediaTaskQueue.hasRunningTasksByType(DENOISE_TYPE)}
          clearQueue={() => mediaTaskQueue.clearQueueByType(true, DENOISE_TYPE)}
          clearList={clearTasks}
        />
        <button type="button" data-testid="start-all" onClick={() => void start()} className="inline-flex items-center gap-1 rounded-md bg-primary px-3 py-2 text-sm text-primary-foreground">
          <Play className="size-4" aria-hidden />
          {t('denoise.footer.start_denoise')}
        </button>
      </div>
    </footer>
  );
}

export default function DenoisePage() {
  const { t: tc } = useTranslation('common');
  const tasks = useDenoiseStore((s) => s.tasks);
  const addTasksByPaths = useDenoiseStore((s) => s.addTasksByPaths);
  const updateTaskById = useDenoiseStore((s) => s.updateTaskById);
  const { metaStateById, retryMeta } = useMediaProbe(tasks, updateTaskById, buildDenoiseEntryUpdate);
  return (
    <TaskListPage
      pageName="Denoise"
      tasks={tasks}
      searchPlaceholder={tc('search.placeholder')}
      addFilesName={`${tc('file_picker.video')} / ${tc('file_picker.audio')}`}
      extensions={denoiseExtensions}
      onAddPaths={addTasksByPaths}
      renderTask={(task) => (
        <DenoiseTaskRow key={task.id} task={task} probe={probeStateOf(task, metaStateById)} onRetry={() => retryMeta(task.id)} />
      )}
      footer={<DenoiseFooter />}
    />
  );
}
