// Every queue task type's events reach the store of the page that submits it: with the
// converter's route and a file type a compression keeps, each type finds its page's store;
// without them, only the pages that ask neither (noise reduction, watermark) are found.
import { describe, expect, it } from 'vitest';
import { MEDIA_TASK_TYPES } from '../bridge/types';
import { owningStore } from './eventRouting';
import { PAGE_TASK_TYPES } from './types';

const PAGES_WITHOUT_TERMS: readonly string[] = ['denoise', 'watermark'];

function pageOf(type: string): string {
  const pages = Object.entries(PAGE_TASK_TYPES) as [string, readonly string[]][];
  return pages.find(([, types]) => types.includes(type))![0];
}

describe('owningStore', () => {
  it.each(MEDIA_TASK_TYPES.map((type) => [type, pageOf(type)]))('%s goes to the %s store', (type, page) => {
    expect(owningStore('converter', type, 'video')).toBe(page);
    expect(owningStore(undefined, type, null)).toBe(PAGES_WITHOUT_TERMS.includes(page) ? page : undefined);
  });

  it('a type no page submits goes nowhere', () => {
    expect(owningStore('converter', 'metadata', 'video')).toBeUndefined();
  });
});
