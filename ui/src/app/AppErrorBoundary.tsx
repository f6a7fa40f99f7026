// Catches rendering errors of everything below it and shows the error page until the user
// goes home or reloads.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { ErrorPage } from './ErrorPage';

interface Props {
  children: ReactNode;
  fallback?: ReactNode;
}

interface State {
  error: unknown;
  caught: boolean;
}

export class AppErrorBoundary extends Component<Props, State> {
  override state: State = { error: undefined, caught: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, caught: true };
  }

  override componentDidCatch(error: unknown, errorInfo: ErrorInfo): void {
    console.error('1 Uncaught error:', { error, errorInfo });
  }

  private readonly reset = () => this.setState({ error: undefined, caught: false });

  override render(): ReactNode {
    if (!this.state.caught) return this.props.children;
    return this.props.fallback ?? <ErrorPage error={this.state.error} reset={this.reset} />;
  }
}
