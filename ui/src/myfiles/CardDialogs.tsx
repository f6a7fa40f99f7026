// What the My Files dialogs show of a card: its file played or shown, and its facts.
import { useTranslation } from 'react-i18next';
import { formatBytes, formatClock } from '../lib/format';
import { AudioPreviewPlayer, ImagePreviewViewer, VideoPreviewPlayer } from '../preview';
import { cardFile, cardViewer, formatLabel, type MyFileCard } from './myFilesCards';

export function CardPlayer({ card }: { card: MyFileCard }) {
  const file = cardFile(card);
  const viewer = cardViewer(card);
  if (viewer === 'video') {
    return (
      <div className="h-[80vh] w-full">
        <VideoPreviewPlayer filePath={file} autoPlay />
      </div>
    );
  }
  if (viewer === 'audio') return <AudioPreviewPlayer filePath={file} title={card.title} autoPlay />;
  if (viewer === 'image') {
    return (
      <div className="h-[80vh] w-full">
        <ImagePreviewViewer imagePath={file} alt={card.title} />
      </div>
    );
  }
  return <div className="h-40 w-full" />;
}
export function InfoPanel({ card, language }: { card: MyFileCard; language: string }) {
  const { t, i18n } = useTranslation('myfiles');
  const typeKey = `file_type.${card.fileType}`;
  const rows: [string, string][] = [
    ['info.file_name', card.title],
    ['info.file_type', t(i18n.exists(typeKey, { ns: 'myfiles' }) ? typeKey : 'file_type.other')],
    ['info.file_size', formatBytes(card.size)],
    ...(card.duration !== undefined ? [['info.duration', formatClock(card.duration)] as [string, string]] : []),
    ['info.format', formatLabel(card) ?? t('info.unknown')],
    ['info.task_type', t(`task_type.${card.taskType}`, { ns: 'tasks', defaultValue: card.taskType })],
    ['info.created_at', new Date(card.createdAt).toLocaleString(language === 'zh' ? 'zh-CN' : 'en-US')],
  ];
  return (
    <div
      className="w-[min(32rem,90vw)] rounded-xl bg-white p-6 text-sm shadow-xl dark:bg-slate-900"
      data-testid="info-panel"
    >
      <h3 className="mb-4 text-base font-semibold">{t('info.title')}</h3>
      <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2">
        {rows.map(([label, value]) => (
          <div key={label} className="contents" data-info={label}>
            <dt className="text-slate-500">{t(label)}</dt>
            <dd className="break-all">{value}</dd>
          </div>
        ))}
      </dl>
      {card.path && (
        <div className="mt-4" data-info="info.source_path">
          <div className="text-slate-500">{t('info.source_path')}</div>
          <div className="break-all">{card.path}</div>
        </div>
      )}
      {card.outputPath && (
        <div className="mt-2" data-info="info.output_path">
          <div className="text-slate-500">{t('info.output_path')}</div>
          <div className="break-all">{card.outputPath}</div>
        </div>
      )}
    </div>
  );
}
