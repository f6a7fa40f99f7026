// The three collapsible boxes of the editor: the common tags of the file's media type, every
// container tag, and the stream tags (read-only).
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { isMultilineTag, keyAsWords, metadataCommonFields, type MetadataMediaType, type TagMap } from './fields';

function Section({
  id,
  title,
  initiallyOpen,
  children,
}: {
  id: string;
  title: string;
  initiallyOpen: boolean;
  children: ReactNode;
}) {
  const { t } = useTranslation('metadata');
  const [open, setOpen] = useState(initiallyOpen);
  return (
    <section data-testid={`section-${id}`} data-open={open} className="rounded-lg border">
      <button
        type="button"
        data-testid={`section-${id}-toggle`}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center justify-between px-3 py-2 text-sm font-medium"
      >
        <span className="flex items-center gap-1">
          {open ? <ChevronDown className="size-4" aria-hidden /> : <ChevronRight className="size-4" aria-hidden />}
          {title}
        </span>
        <span className="text-xs opacity-70">{t(open ? 'collapse' : 'expand')}</span>
      </button>
      {open && <div className="flex flex-col gap-2 border-t px-3 py-2">{children}</div>}
    </section>
  );
}

const inputClass = 'min-w-0 flex-1 rounded-md border bg-background px-2 py-1 text-sm';

/** A tag's value: several lines for the tags that hold them, else one. */
function TagValue({
  tag,
  value,
  onChange,
  name,
  placeholder,
}: {
  tag: string;
  value: string;
  onChange: (value: string) => void;
  name?: string;
  placeholder?: string;
}) {
  if (isMultilineTag(tag)) {
    return (
      <textarea
        name={name}
        value={value}
        placeholder={placeholder}
        rows={3}
        onChange={(e) => onChange(e.target.value)}
        className={`${inputClass} resize-y`}
      />
    );
  }
  return (
    <input
      name={name}
      value={value}
      placeholder={placeholder}
      onChange={(e) => onChange(e.target.value)}
      className={inputClass}
    />
  );
}

interface EditableProps {
  metadata: TagMap;
  onChange: (key: string, value: string) => void;
}

function CommonTags({ mediaType, metadata, onChange }: EditableProps & { mediaType: MetadataMediaType }) {
  const { t } = useTranslation('metadata');
  return metadataCommonFields[mediaType].map((key) => {
    const words = keyAsWords(key);
    return (
      <label key={key} data-testid="common-field" data-key={key} className="flex items-center gap-3 text-sm">
        <span className="w-28 shrink-0">{t(`field.${key}`, { defaultValue: words })}</span>
        <TagValue
          tag={key}
          name={key}
          value={metadata[key] ?? ''}
          placeholder={t('enterField', { field: words })}
          onChange={(value) => onChange(key, value)}
        />
      </label>
    );
  });
}

function AllTags({ metadata, onChange }: EditableProps) {
  const { t } = useTranslation('metadata');
  return (
    <>
      {Object.entries(metadata).map(([key, value]) => (
        <label key={key} data-testid="all-field" data-key={key} className="flex items-center gap-3 text-sm">
          <span className="w-28 shrink-0 truncate font-mono text-xs" title={key}>
            {key}
          </span>
          <TagValue tag={key} value={value} onChange={(next) => onChange(key, next)} />
        </label>
      ))}
      <p className="text-xs text-amber-600">{t('advancedHint')}</p>
    </>
  );
}

function StreamTags({ streamTags }: { streamTags: TagMap[] }) {
  const { t } = useTranslation('metadata');
  if (streamTags.length === 0) return <p className="text-sm opacity-70">{t('noStreamTags')}</p>;
  return streamTags.map((tags, n) => (
    <div key={n} data-testid="stream-tags" className="flex flex-col gap-1">
      <span className="text-sm font-medium">{t('streamLabel', { index: n + 1 })}</span>
      {Object.keys(tags).length === 0 ? (
        <span className="text-xs opacity-70">{t('noTags')}</span>
      ) : (
        Object.entries(tags).map(([key, value]) => (
          <span key={key} className="flex gap-3 text-xs">
            <span className="w-28 shrink-0 truncate font-mono" title={key}>
              {key}
            </span>
            <span className="break-all">{value}</span>
          </span>
        ))
      )}
    </div>
  ));
}

export interface TagSectionsProps extends EditableProps {
  mediaType: MetadataMediaType;
  streamTags: TagMap[];
}

export function TagSections({ mediaType, metadata, streamTags, onChange }: TagSectionsProps) {
  const { t } = useTranslation('metadata');
  return (
    <div className="flex flex-col gap-3">
      <Section id="common" title={t('commonSection')} initiallyOpen>
        <CommonTags mediaType={mediaType} metadata={metadata} onChange={onChange} />
      </Section>
      <Section id="all" title={t('allSection')} initiallyOpen={false}>
        <AllTags metadata={metadata} onChange={onChange} />
      </Section>
      {mediaType !== 'other' && (
        <Section id="streams" title={t('streamSection')} initiallyOpen={false}>
          <StreamTags streamTags={streamTags} />
        </Section>
      )}
    </div>
  );
}
