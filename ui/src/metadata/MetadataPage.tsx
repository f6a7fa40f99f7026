// The metadata editor: one audio or video file is probed, its container tags are edited
// (common ones first, then every tag), its stream tags shown, and the result is written into
// a copy chosen with the save dialog.
import { FileCog, Save } from 'lucide-react';
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { UploadPanel } from '../intake/UploadPanel';
import { metadataExtensions, mediaTypeOf, megabytesText } from './fields';
import { MetadataAlert } from './MetadataAlert';
import { bridgeMetadataServices, type MetadataEditorServices } from './services';
import { useMetadataEditorStore, type Translate } from './store';
import { TagSections } from './TagSections';
import { MediaThumbnail } from '../preview';
import { useFixedText } from '../i18n/fixedTexts';

const card = 'flex flex-col gap-3 rounded-xl border bg-card p-4 text-card-foreground';

function EmptyEditor({ onLoad }: { onLoad: (path: string) => void }) {
  const { t } = useTranslation('metadata');
  return (
    <section className={card}>
      <h2 className="font-semibold">{t('fileSource')}</h2>
      <UploadPanel
        supportedExtensions={metadataExtensions}
        onUploadComplete={(paths) => paths[0] && onLoad(paths[0])}
      />
      <p className="text-sm opacity-70">{t('noFile')}</p>
    </section>
  );
}

function LoadedEditor({ services, translate }: { services: MetadataEditorServices; translate: Translate }) {
  const { t } = useTranslation('metadata');
  const { fileInfo, details, metadata, streamTags, loading, setTag, loadFile, saveAsCopy, message } =
    useMetadataEditorStore();
  const fixed = useFixedText();
  if (!fileInfo) return null;
  const mediaType = mediaTypeOf(details);

  const changeFile = async () => {
    try {
      const path = await services.chooseMediaFile(metadataExtensions);
      if (path) await loadFile(path, services, translate);
    } catch (failure) {
      console.error('Failed to change file:', failure);
    }
  };

  return (
    // Beside the tags from the smallest window up, and kept in view while they scroll, so
    // "Save As Copy" is always reachable.
    <div className="grid items-start gap-4 md:grid-cols-[1fr_14rem] lg:grid-cols-[1fr_16rem]">
      <section className={card}>
        <div>
          <h2 className="font-semibold">{fixed('Metadata Tags')}</h2>
          <p className="text-sm opacity-70">{t('metadataDesc')}</p>
        </div>
        <div data-testid="file-box" className="flex flex-col gap-1 rounded-lg bg-muted p-3 text-sm">
          <span data-testid="file-path" className="line-clamp-2 break-all font-medium">
            {fileInfo.path}
          </span>
          <span className="flex gap-3 text-xs opacity-70">
            <span data-testid="file-size">{megabytesText(fileInfo.size)}</span>
            <span data-testid="file-format">{fileInfo.format.toUpperCase()}</span>
          </span>
        </div>
        {mediaType === 'video' && (
          <MediaThumbnail path={fileInfo.path} title={t('videoPreview')} className="aspect-auto h-48 w-full" />
        )}
        <TagSections
          key={fileInfo.path}
          mediaType={mediaType}
          metadata={metadata}
          streamTags={streamTags}
          onChange={setTag}
        />
      </section>
      <section className={`${card} h-fit md:sticky md:top-4`}>
        <h2 className="font-semibold">{t('actions')}</h2>
        <button
          type="button"
          data-testid="change-file"
          disabled={loading}
          onClick={() => void changeFile()}
          className="rounded-md border px-3 py-2 text-sm disabled:opacity-50"
        >
          {t('changeFile')}
        </button>
        <button
          type="button"
          data-testid="save-as-copy"
          disabled={loading}
          onClick={() => void saveAsCopy(services, translate)}
          className="inline-flex items-center justify-center gap-1 rounded-md bg-primary px-3 py-2 text-sm text-primary-foreground disabled:opacity-50"
        >
          <Save className="size-4" aria-hidden />
          {t('saveAsCopy')}
        </button>
        {/* Beside the button that caused it, so it is seen whatever the window's height. */}
        {message && <MetadataAlert message={message} />}
      </section>
    </div>
  );
}

export default function MetadataPage() {
  const { t } = useTranslation('metadata');
  const services = useMemo(() => bridgeMetadataServices(), []);
  const translate: Translate = (key, values) => t(key, values);
  const loaded = useMetadataEditorStore((s) => s.fileInfo !== null);
  const message = useMetadataEditorStore((s) => s.message);
  const loadFile = useMetadataEditorStore((s) => s.loadFile);

  return (
    <div data-page="Metadata" className="flex flex-col gap-4 p-4">
      <header>
        <h1 className="flex items-center gap-2 text-xl font-semibold">
          <FileCog className="size-5" aria-hidden />
          {t('title')}
        </h1>
        <p className="text-sm opacity-70">{t('subtitle')}</p>
      </header>
      {loaded ? (
        <LoadedEditor services={services} translate={translate} />
      ) : (
        <EmptyEditor onLoad={(path) => void loadFile(path, services, translate)} />
      )}
      {!loaded && message && <MetadataAlert message={message} />}
    </div>
  );
}
