// The signed-in user as the interface shows it (not kept across runs).
import { create } from 'zustand';
import type { UserProfile } from './profile';

export interface UserState {
  userInfo: UserProfile | null;
  isLoading: boolean;
  isProfileRefreshing: boolean;
  isTokenPreview: boolean;
  error: string | null;
}

export interface UserActions {
  fetchUserInfo: () => Promise<void>;
  setUserInfo: (profile: UserProfile) => void;
  clearUser: () => void;
}

export interface UserStoreDeps {
  preview: () => Promise<UserProfile | undefined>;
  profile: () => Promise<UserProfile>;
}

/** Where the profile comes from; the page wires it at start. */
export const userStoreDeps: UserStoreDeps = {
  preview: async () => undefined,
  profile: () => Promise.reject(new Error('Failed to fetch user info')),
};

export const initialUserState: UserState = {
  userInfo: null,
  isLoading: false,
  isProfileRefreshing: false,
  isTokenPreview: false,
  error: null,
};

export const useUserStore = create<UserState & UserActions>()((set) => ({
  ...initialUserState,
  fetchUserInfo: async () => {
    const preview = await userStoreDeps.preview().catch(() => undefined);
    if (preview)
      set({ userInfo: preview, isTokenPreview: true, isProfileRefreshing: true, isLoading: true, error: null });
    else set({ isLoading: true, isProfileRefreshing: false, error: null });
    try {
      const data = await userStoreDeps.profile();
      set({ userInfo: data, isLoading: false, isProfileRefreshing: false, isTokenPreview: false });
    } catch (failure) {
      set({
        error: failure instanceof Error ? failure.message : String(failure),
        isLoading: false,
        isProfileRefreshing: false,
        userInfo: preview ?? null,
        isTokenPreview: !!preview,
      });
      throw failure;
    }
  },
  setUserInfo: (profile) => set({ userInfo: profile, isTokenPreview: false, isProfileRefreshing: false }),
  clearUser: () => set({ userInfo: null, error: null, isTokenPreview: false, isProfileRefreshing: false }),
}));
