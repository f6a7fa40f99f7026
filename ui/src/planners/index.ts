// The compressor's planners: the ratio tiers, the tier planners, the compression potential
// score and the output size estimate. Pure functions; none calls the native side.
export * from './ratio';
export * from './video';
export * from './audio';
export * from './image';
export * from './score';
export * from './estimate';
