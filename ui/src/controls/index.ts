// The shared form controls of the converter's panels and the compressor's dialogs.
export * from './options';
export { NumberField, acceptsNumberText, clampNumber, type NumberFieldProps } from './NumberField';
export { FieldFrame, HelpTip, type ControlFrameProps } from './FieldFrame';
export { OptionSelect, type OptionGroup } from './OptionSelect';
export { CommonValuesField, commonEntries, type Limits } from './CommonValuesField';
export * from './valueControls';
export * from './encodingSelects';
export * from './VideoBitrateModeGroup';
export * from './ResolutionPicker';
export { useSelfCorrection, NO_CORRECTION } from './useSelfCorrection';
