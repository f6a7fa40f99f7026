import { describe, expect, it } from 'vitest';
import { MEDIA_TASK_TYPES } from '../bridge/types';

// Every language's "tasks" pack, so a language added later is held to the same list.
type TasksPack = { task_type: Record<string, string> };
const packs = import.meta.glob<TasksPack>('../../locales/*/tasks.json', { eager: true, import: 'default' });

/** Labels of history rows the queue does not make: the metadata editor's, and older rows' coarse kinds. */
const LABELS_BESIDE_THE_QUEUE = ['convert', 'compress', 'convert-gif', 'metadata'];

describe('task type labels', () => {
  const languageOf = (file: string) => /locales\/(\w+)\//.exec(file)?.[1] ?? file;
  const languages = Object.entries(packs).map(([file, pack]) => [languageOf(file), pack] as const);

  it('finds every language pack', () => {
    expect(languages.map(([language]) => language)).toEqual(expect.arrayContaining(['en', 'zh']));
  });

  it.each(languages)('%s labels each task type of the queue, and only those besides its own', (_language, pack) => {
    const labelled = Object.keys(pack.task_type).sort();
    expect(labelled).toEqual([...MEDIA_TASK_TYPES, ...LABELS_BESIDE_THE_QUEUE].sort());
    for (const type of MEDIA_TASK_TYPES) expect(pack.task_type[type].trim()).not.toBe('');
  });
});
