// The format identifiers the pages accept, in catalogue order (the full catalogue with its
// labels and the encoder tables lives beside these lists).

export const audioFormats = ['mp3', 'm4a', 'wav', 'flac', 'ogg', 'aac', 'ac3', 'mp2', 'm4b', 'ape', 'caf', 'aiff', 'm4r'] as const;
export const videoFormats = ['mp4', 'mov', 'mkv', 'avi', 'wmv', 'webm', 'flv', '3gp', 'mpg', 'vob', 'ogv'] as const;
export const imageFormats = ['jpg', 'png', 'webp', 'gif', 'tiff', 'bmp', 'ico'] as const;
/** All 31 identifiers: audio, video, image. */
export const allFormats = [...audioFormats, ...videoFormats, ...imageFormats] as const;

const inList = (list: readonly string[]) => (format?: string | null): boolean => !!format && list.includes(format);
export const isAudioFormat = inList(audioFormats);
export const isVideoFormat = inList(videoFormats);
export const isImageFormat = inList(imageFormats);
