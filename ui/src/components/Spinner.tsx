// The loading animation of the packaged style sheet.
export const Spinner = () => (
  <div className="loader-wrapper">
    <div className="loader" />
  </div>
);
