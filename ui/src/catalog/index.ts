// The static format data of the pages: identifiers, the catalogue, the encoder names and the
// capability tables.
export * from './formats';
export * from './encoders';
export * from './capabilities';
