// What other features reach of the converter: its list.
export { useConverterStore } from './converterStore';
