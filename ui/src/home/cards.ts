// What the home page shows: the three large tool cards, the gallery of feature cards and the
// common tools, with the file kinds each large card accepts.
import { AudioWaveform, FileCog, FileVideo, Folder, Minimize2, Stamp, type LucideIcon } from 'lucide-react';
import { AUDIO_FORMATS, IMAGE_FORMATS, VIDEO_FORMATS } from '../catalog';

export const homeAudioExtensions: string[] = [...AUDIO_FORMATS];
export const homeVideoExtensions: string[] = [...VIDEO_FORMATS];
export const homeImageExtensions: string[] = [...IMAGE_FORMATS];
export const homeInputExtensions: string[] = [...homeAudioExtensions, ...homeVideoExtensions, ...homeImageExtensions];

export type HeroActionId = 'converter' | 'watermark-add' | 'compressor-add';

export interface HeroCard {
  id: string;
  title: string;
  description: string;
  actionId: HeroActionId;
  actionLabel: string;
  picture: string;
  gradient: string;
  hoverRotation: number;
}

// The pictures are generated with the other packaged pictures (ui/scripts/make-assets.py).
export const heroCards: HeroCard[] = [
  {
    id: 'converter',
    title: 'hero.converter.title',
    description: 'hero.converter.desc',
    actionId: 'converter',
    actionLabel: 'hero.converter.action',
    picture: '/images/av-converter.jpg',
    gradient: 'var(--gradient-converter)',
    hoverRotation: -0.5,
  },
  {
    id: 'watermark',
    title: 'hero.watermark.title',
    description: 'hero.watermark.desc',
    actionId: 'watermark-add',
    actionLabel: 'hero.watermark.add',
    picture: '/images/av-downloader.jpg',
    gradient: 'var(--gradient-downloader)',
    hoverRotation: -0.5,
  },
  {
    id: 'compressor',
    title: 'hero.compressor.title',
    description: 'hero.compressor.desc',
    actionId: 'compressor-add',
    actionLabel: 'hero.compressor.imageAdd',
    picture: '/images/av-compressor.jpg',
    gradient: 'var(--gradient-compressor)',
    hoverRotation: -0.5,
  },
];

export interface FeatureCard {
  id: number;
  title: string;
  description: string;
  image: string;
  badge?: string;
  /** Carried for the card's owner; the gallery does not draw it. */
  icon: string;
  ai?: boolean;
  disabled?: boolean;
  future?: boolean;
  href?: string;
}

export const newFeatureCards: FeatureCard[] = [
  {
    id: 2,
    title: 'newFeatures.videoMeta.title',
    description: 'newFeatures.videoMeta.desc',
    image: '/cover/2.jpg',
    badge: '',
    icon: 'Metadata',
    ai: false,
    href: '/metadata',
  },
  {
    id: 3,
    title: 'newFeatures.audioMeta.title',
    description: 'newFeatures.audioMeta.desc',
    image: '/cover/3.jpg',
    icon: 'Metadata',
    ai: false,
    href: '/metadata',
  },
  {
    id: 4,
    title: 'newFeatures.imageMeta.title',
    description: 'newFeatures.imageMeta.desc',
    image: '/cover/1.jpg',
    icon: 'Metadata',
    ai: false,
    disabled: true,
  },
  {
    id: 5,
    title: 'newFeatures.merge.title',
    description: 'newFeatures.merge.desc',
    image: '/cover/4.jpg',
    icon: 'Merger',
    disabled: true,
    future: true,
  },
  {
    id: 6,
    title: 'newFeatures.split.title',
    description: 'newFeatures.split.desc',
    image: '/cover/5.jpg',
    icon: 'Splitter',
    disabled: true,
    future: true,
  },
  {
    id: 7,
    title: 'newFeatures.crop.title',
    description: 'newFeatures.crop.desc',
    image: '/cover/6.jpg',
    icon: 'Cropper',
    disabled: true,
    future: true,
  },
  {
    id: 8,
    title: 'newFeatures.rotate.title',
    description: 'newFeatures.rotate.desc',
    image: '/cover/7.jpg',
    icon: 'Rotator',
    disabled: true,
    future: true,
  },
];

/** A feature card opens its page only when it has one and is not switched off. */
export const featureLink = (card: FeatureCard): string | undefined =>
  card.href && !card.disabled ? card.href : undefined;

export interface CommonTool {
  id: string;
  path: string;
  titleKey: string;
  descKey: string;
  icon: LucideIcon;
}

const commonTool = (id: string, path: string, icon: LucideIcon): CommonTool => ({
  id,
  path,
  titleKey: `common.${id}.title`,
  descKey: `common.${id}.desc`,
  icon,
});

export const commonTools: CommonTool[] = [
  commonTool('converter', '/converter', FileVideo),
  commonTool('compressor', '/compressor', Minimize2),
  commonTool('watermark', '/watermark', Stamp),
  commonTool('denoise', '/denoise', AudioWaveform),
  commonTool('metadata', '/metadata', FileCog),
  commonTool('myfiles', '/my/files', Folder),
];

/**
 * The most used tools first (ties in the order they were first used), then the others in
 * list order; counted paths that are no common tool are left out.
 */
export function orderCommonTools(sortedUsage: { path: string }[]): CommonTool[] {
  const byPath = new Map(commonTools.map((tool) => [tool.path, tool]));
  const used = sortedUsage.flatMap(({ path }) => byPath.get(path) ?? []);
  return [...used, ...commonTools.filter((tool) => !used.includes(tool))];
}
