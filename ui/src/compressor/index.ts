// What other features reach of the compressor: its list.
export { useCompressorStore } from './compressorStore';
